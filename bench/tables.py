#!/usr/bin/env python3
"""The bench's tables, from the timings run_bench.sh leaves in its work folder.

For each comparison NAME the folder holds NAME.fns (the command functions, tiffnorm's first)
and NAME.<k>.times, one line per run of function k: "seconds exit-code peak-kB minor-faults"
(peak and faults "-" where not measured). Besides: NAME.<k>.output (what a command left),
inall.<document> (kB of the program and its workers together) and keep/<function>/ (the result
and log of a run, for the sameness table). Prints the tables in Markdown to standard output.
Medians are printed as awk prints numbers; ratios are medians of the run-by-run ratios, so
that noise common to a pair of runs cancels.
"""

import argparse
import filecmp
import os
import re
import statistics
import sys

NUMBER = re.compile(r"^[0-9.]+$")
DOCUMENTS = ["bilevel", "grey", "grey1200", "colour600", "doc10", "doc100", "mixed"]


def awk_number(value):
    """A number as awk prints it: integers whole, anything else with six significant digits."""
    if value == int(value) and abs(value) < 1e16:
        return str(int(value))
    return "%.6g" % value


def runs(work, name, k):
    """The runs of command k of comparison name, each a list of fields; None when not run."""
    path = os.path.join(work, "%s.%d.times" % (name, k))
    if not os.path.isfile(path):
        return None
    with open(path) as lines:
        return [line.split() for line in lines]


def column(rows, col):
    return [row[col - 1] if len(row) >= col else "" for row in rows or []]


def median(rows, col):
    """Median of column col (1-based) over the runs, numbers only: the middle value as written,
    or the mean of the middle two; "-" when there is none."""
    values = sorted((v for v in column(rows, col) if NUMBER.match(v)), key=float)
    if not values:
        return "-"
    if len(values) % 2:
        return values[len(values) // 2]
    return awk_number(statistics.median(float(v) for v in values))


def median_ratio(ours, theirs):
    """Median, to two decimals, of the ratios of ours to theirs run by run."""
    a, b = column(ours, 1), column(theirs, 1)
    a += [""] * (len(b) - len(a))
    ratios = sorted(
        float("%.6f" % (float(x or 0) / float(y)))
        for x, y in zip(a, b)
        if NUMBER.match(y) and float(y) > 0
    )
    if not ratios:
        return "-"
    return "%.2f" % statistics.median(ratios)


def failed_runs(rows):
    return sum(1 for row in rows or [] if len(row) > 1 and float(row[1]) != 0)


def seconds(text):
    return "-" if text == "-" else "%.3f" % float(text)


def whole(text):
    return "-" if text == "-" else "%.0f" % float(text)


def ratio_or_dash(a, b):
    try:
        x, y = float(a), float(b)
    except ValueError:
        return "-"
    return "%.2f" % (x / y) if x > 0 and y > 0 else "-"


def functions(work, name):
    path = os.path.join(work, name + ".fns")
    if not os.path.isfile(path):
        return None
    with open(path) as text:
        return text.read().split()


def label_of(fn):
    """What a command function is called in the tables."""
    exact = {
        "convert_bilevel": "convert -type bilevel",
        "convert_pages10": "convert page by page + tiffcp",
        "vips_pages10": "vips page by page + tiffcp",
        "vips_jpeg": "vips copy + tiffsave jpeg",
    }
    if fn == "ours_lightgrey32":
        return "tiffnorm, MAGICK_MEMORY_LIMIT=32MiB"
    if fn.startswith("ours_"):
        return "tiffnorm"
    if re.match(r"^ours[0-9].*_", fn):
        return "tiffnorm, MAGICK_THREAD_LIMIT=" + fn[len("ours") :].split("_")[0]
    if fn.startswith("landed_"):
        return "landed build"
    if fn.startswith("im7_"):
        return "ImageMagick 7 build"
    if fn.startswith("im7at"):
        return "ImageMagick 7 build, MAGICK_THREAD_LIMIT=" + fn[len("im7at") :].split("_")[0]
    if fn in exact:
        return exact[fn]
    if fn.startswith("convert_doc"):
        return "convert -type bilevel, whole file"
    if fn.startswith("vips_"):
        return "vips resize + tiffsave"
    return fn.split("_")[0]


def how_it_ended(rows):
    return "cut off at" if rows and rows[0][1] == "124" else "failed after"


def case_rows(work, name, label):
    """One row per command of a comparison: seconds, ratio of tiffnorm to it, memory, faults."""
    fns = functions(work, name)
    ours = runs(work, name, 0)
    if fns is None or ours is None:
        return
    for k, fn in enumerate(fns):
        rows = runs(work, name, k)
        s = median(rows, 1)
        if failed_runs(rows):
            peak = median(rows, 3) + " (unfinished)"
            print("| %s | %s | %s %s | - | %s | - |" % (label, label_of(fn), how_it_ended(rows),
                                                       whole(s), peak))
        else:
            print("| %s | %s | %s | %s | %s | %s |" % (label, label_of(fn), seconds(s),
                                                       median_ratio(ours, rows), median(rows, 3),
                                                       median(rows, 4)))


def lossless_rows(work, name, label, others):
    """One row per other command of a comparison, tiffnorm's seconds beside its own."""
    ours = runs(work, name, 0)
    ours_s = seconds(median(ours, 1))
    note = " (tiffnorm failed)" if failed_runs(ours) else ""
    for k, other in enumerate(others, start=1):
        rows = runs(work, name, k)
        theirs = median(rows, 1)
        if failed_runs(rows):
            how = "cut off at" if len(rows) == 1 and rows[0][1] == "124" else "failed after"
            print("| %s | %s | %s | %s %s | - |" % (label, other, ours_s, how, whole(theirs)))
            continue
        print("| %s | %s | %s | %s | %s%s |" % (label, other, ours_s, seconds(theirs),
                                                median_ratio(ours, rows), note))


def same_as(work, a, b):
    """Whether the result and log kept for function a are byte for byte those of b."""
    a, b = os.path.join(work, "keep", a), os.path.join(work, "keep", b)
    if not (os.path.isfile(os.path.join(a, "result.tif"))
            and os.path.isfile(os.path.join(b, "result.tif"))):
        return "-"

    def same(f):
        fa, fb = os.path.join(a, f), os.path.join(b, f)
        return os.path.isfile(fa) and os.path.isfile(fb) and filecmp.cmp(fa, fb, shallow=False)

    differences = [] if same("result.tif") else ["result differs"]
    differences += [f + " differs" for f in ("stdout.txt", "stderr.txt") if not same(f)]
    if differences:
        return ", ".join(differences)
    with open(os.path.join(a, "stdout.txt"), "rb") as log:
        lines = log.read().count(b"\n")
    return "same (%d + %d log lines)" % (os.path.getsize(os.path.join(a, "result.tif")), lines)


def read_text(path, default):
    if not os.path.isfile(path):
        return default
    with open(path) as text:
        return text.read().rstrip("\n")


def conversion_table(work, args):
    print("### Conversion: median of %s runs (100 pages: %s); ratio = median of tiffnorm/this "
          "run by run" % (args.runs, args.doc100_runs))
    print()
    print("Peak memory is the largest resident set of the command's processes, minor faults "
          "their sum.")
    print()
    print("| Case | Command | seconds | ratio | peak kB | minor faults |")
    print("|---|---|---|---|---|---|")
    for name, label in [
        ("bilevel", "1-page 200 dpi bilevel G4 to 300 dpi G4"),
        ("grey", "600 dpi grey LZW to 300 dpi grey JPEG q50"),
        ("colour600", "600 dpi colour JPEG to 300 dpi colour JPEG q50"),
        ("grey1200", "1200 dpi grey LZW (past the area limit) to 300 dpi grey JPEG q50"),
        ("doc10", "10-page 200 dpi G4 document to 300 dpi G4"),
        ("doc10convert", "10-page document (convert)"),
        ("doc100", "100-page 200 dpi G4 document to 300 dpi G4"),
        ("jpeg", "300 dpi colour JPEG file to colour JPEG TIFF"),
        ("paper", "US Letter PNG to A4 (paper size 3), colour JPEG"),
        ("mixed", "mixed 10 pages, colour request"),
        ("lightgrey", "2-bit grey 16000x8000 page to G4 (libtiff's decode)"),
    ]:
        case_rows(work, name, label)


def pages_table(work, args):
    """Pages at once: each build's rows against its own run of one page at a time."""
    if functions(work, "pages") is None:
        return
    print()
    print("### Pages at once: the 10-page document, median of %s runs; speed-up = median of "
          "(1 at a time)/this run by run" % args.runs)
    print()
    print("| MAGICK_THREAD_LIMIT | seconds | speed-up | peak kB | minor faults |")
    print("|---|---|---|---|---|")
    for name, prefix, suffix in [("pages", "ours", ""), ("pages7", "im7at", ", ImageMagick 7 build")]:
        fns = functions(work, name)
        if fns is None:
            continue
        first = runs(work, name, 0)
        for k, fn in enumerate(fns):
            rows = runs(work, name, k)
            n = fn[len(prefix) :].split("_")[0]
            print("| %s%s | %s | %s | %s | %s |" % (n, suffix, seconds(median(rows, 1)),
                                                    median_ratio(first, rows), median(rows, 3),
                                                    median(rows, 4)))


def length_table(work, args):
    """What a page costs as the document grows: each document against the first (10 pages),
    per page, run by run."""
    fns = functions(work, "length")
    if fns is None:
        return
    print()
    print("### Cost per page by document length: small grey pages to bilevel, one at a time, "
          "median of %s runs; against 10 pages = median of (seconds per page)/(seconds per "
          "page at 10 pages) run by run" % args.length_runs)
    print()
    print("| Pages | seconds | ms per page | against 10 pages | peak kB |")
    print("|---|---|---|---|---|")
    first = runs(work, "length", 0)
    first_pages = int(fns[0][len("ours_length"):])
    for k, fn in enumerate(fns):
        rows = runs(work, "length", k)
        pages = int(fn[len("ours_length"):])
        s = median(rows, 1)
        per_page = "-" if s == "-" else "%.2f" % (1000 * float(s) / pages)
        ratio = median_ratio(rows, first)
        if ratio != "-":
            ratio = "%.2f" % (float(ratio) * first_pages / pages)
        note = " (failed)" if failed_runs(rows) else ""
        print("| %d | %s | %s | %s%s | %s |" % (pages, seconds(s), per_page, ratio, note,
                                               median(rows, 3)))


def memory_tables(work):
    print()
    print("### Peak memory of tiffnorm against the pages of a 200 dpi G4 document (kB, median)")
    print()
    print("| Document | peak kB | ratio to 1 page |")
    print("|---|---|---|")
    one = median(runs(work, "bilevel", 0), 3)
    for name in ["bilevel", "doc10", "doc100"]:
        kb = median(runs(work, name, 0), 3)
        print("| %s | %s | %s |" % (name, kb, ratio_or_dash(kb, one)))
    if not os.path.isfile(os.path.join(work, "inall.bilevel")):
        return
    print()
    print("### Memory in all: the program and its page workers together (kB, the largest sum "
          "sampled every 0.1 s, one run)")
    print()
    print("| Document | kB in all | ratio to 1 page |")
    print("|---|---|---|")
    one = read_text(os.path.join(work, "inall.bilevel"), "-")
    for name in ["bilevel", "doc10", "doc100"]:
        kb = read_text(os.path.join(work, "inall." + name), "-")
        print("| %s | %s | %s |" % (name, kb, ratio_or_dash(kb, one)))
    pss_table(work)


def pss_peaks(work, who):
    """The peak proportional set sizes (kB) of the runs tree_memory.py noted for who."""
    text = read_text(os.path.join(work, "pss.doc10." + who), "")
    return [float(line.split()[1]) for line in text.splitlines() if len(line.split()) > 1]


def pss_table(work):
    vips = pss_peaks(work, "vips")
    if not vips:
        return
    print()
    print("### Memory in all as proportional set sizes: the 10-page document (kB, the largest sum "
          "over the process tree sampled every 0.1 s by tree_memory.py, one run)")
    print()
    print("| Command | peak kB | ratio to vips' largest page |")
    print("|---|---|---|")
    largest = max(vips)
    for who, label in [("ours", "tiffnorm"), ("im7", "ImageMagick 7 build")]:
        peaks = pss_peaks(work, who)
        if peaks:
            print("| %s | %.0f | %s |" % (label, peaks[0], ratio_or_dash(peaks[0], largest)))
    print("| vips page by page (largest page) | %.0f | 1.00 |" % largest)


def sameness_table(work):
    if not os.path.isdir(os.path.join(work, "keep")):
        return
    print()
    print("### Sameness: result file and log (standard output and error) of tiffnorm byte for "
          "byte")
    print()
    print("| Document | against MAGICK_THREAD_LIMIT=1 | against the landed build |")
    print("|---|---|---|")
    for case in DOCUMENTS:
        print("| %s | %s | %s |" % (case, same_as(work, "ours_" + case, "ours1_" + case),
                                    same_as(work, "ours_" + case, "landed_" + case)))


def lossless_table(work, args):
    if not any(os.path.isfile(os.path.join(work, name + ".0.times"))
               for name in ["split", "copy", "floor"]):
        return
    print()
    print("### Lossless paths: median seconds of %s runs" % args.fast_runs)
    print()
    print("| Operation | Compared with | tiffnorm s | other s | ratio |")
    print("|---|---|---|---|---|")
    lossless_rows(work, "split", "split mode, 100-page G4 document",
                  ["tiffsplit", "cp of the whole file"])
    lossless_rows(work, "copy", "no conversion, conforming 100-page document", ["tiffinfo + cp"])
    lossless_rows(work, "floor", "process start and exit only (too few arguments)",
                  ["tiffinfo without arguments"])


def outputs(work):
    print()
    print("### What each command left (first run)")
    print()
    print("```")
    for name in sorted(n for n in os.listdir(work) if n.endswith(".output")):
        with open(os.path.join(work, name)) as text:
            sys.stdout.write(text.read())
    print("```")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("work", help="run_bench.sh's work folder")
    parser.add_argument("--runs", required=True, help="repetitions of the conversions")
    parser.add_argument("--doc100-runs", required=True, help="repetitions of the 100 pages")
    parser.add_argument("--fast-runs", required=True, help="repetitions of the lossless paths")
    parser.add_argument("--length-runs", default="-", help="repetitions of the long documents")
    args = parser.parse_args()
    conversion_table(args.work, args)
    pages_table(args.work, args)
    length_table(args.work, args)
    memory_tables(args.work)
    sameness_table(args.work)
    lossless_table(args.work, args)
    outputs(args.work)


if __name__ == "__main__":
    main()
