#!/usr/bin/env python3
"""Runs a command and samples the memory of its whole process tree.

Usage: tree_memory.py OUT [--every SECONDS] -- COMMAND [ARG...]

Appends one line to OUT when the command has ended:
"seconds peak-pss-kB peak-rss-kB exit own-peak-pss-kB", the last the command's own process
alone (a runner without the children it starts).
The peaks are the largest sums over the command and all its descendants, sampled every
SECONDS (default 0.1). The proportional set size (Pss, from /proc/PID/smaps_rollup) shares
each page among the processes that map it, so that the libraries every process maps are
counted once in the sum: it is the memory the tree takes in all. The sum of resident sets
counts a shared page once per process and is given beside it. The command's standard streams
are this script's; its exit status is written, not returned (a signal as 128 + its number).
"""

import os
import subprocess
import sys
import time


def children(pid):
    """A process's children, from /proc/PID/task/TID/children; none once it has gone."""
    found = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                found.extend(int(child) for child in f.read().split())
    except OSError:
        pass
    return found


def tree(root):
    """The root and all its descendants."""
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children(pid))
    return found


def memory_kb(pid):
    """(Pss, Rss) of a process in kB; (0, 0) once it has gone."""
    pss = rss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Rss:"):
                    rss = int(line.split()[1])
    except OSError:
        pass
    return pss, rss


def main(argv):
    if len(argv) < 4 or "--" not in argv:
        sys.exit(__doc__.strip().splitlines()[2])
    out, options, command = argv[1], argv[2 : argv.index("--")], argv[argv.index("--") + 1 :]
    every = float(options[1]) if options[:1] == ["--every"] else 0.1
    start = time.monotonic()
    child = subprocess.Popen(command)
    peak_pss = peak_rss = own_pss = 0
    while child.poll() is None:
        sums = [memory_kb(pid) for pid in tree(child.pid)]
        peak_pss = max(peak_pss, sum(p for p, _ in sums))
        peak_rss = max(peak_rss, sum(r for _, r in sums))
        own_pss = max(own_pss, sums[0][0])
        time.sleep(every)
    seconds = time.monotonic() - start
    status = child.returncode if child.returncode >= 0 else 128 - child.returncode
    with open(out, "a") as f:
        f.write("%.3f %d %d %d %d\n" % (seconds, peak_pss, peak_rss, status, own_pss))


if __name__ == "__main__":
    main(sys.argv)
