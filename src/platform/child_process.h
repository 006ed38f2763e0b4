// Child processes: copies of this process, over fork, that do work handed to them and report
// it through a pipe.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/file_descriptor.h"

// A child as its starter sees it: the process, the read end of its report and, when it has
// one, this process's end of its job channel (a socket: see FileDescriptor::SendAll).
struct ChildProcess {
  pid_t pid;
  FileDescriptor report;
  FileDescriptor jobs;
};

using ChildWork = std::function<void(const FileDescriptor& report, const FileDescriptor& jobs)>;

// Starts a child that runs work with the write end of its report and, withJobs, the child's
// end of a job channel (else an unopened descriptor), and then ends with status 0 (1 when
// work throws), without running this process's clean-up at exit, which stays this
// process's. The child's standard output is the null device, so it never writes to the real
// one, and it is killed when this process ends first. The child ignores the signals that end
// a run: this process ends it, and owns it from its start until WaitForChild (see
// platform/run_ending.h). Returns nothing, with nothing started, when the system refuses. The
// report's read end is closed in programs started later.
std::optional<ChildProcess> StartChild(const ChildWork& work, bool withJobs = false);

// Ends the child: its job channel is closed, what is left of its report is read and dropped
// (so that it finishes its work and ends), and it is waited for. Returns what WaitForChild
// returns.
std::string EndChild(ChildProcess& child);

// In a child just forked: has the system send it SIGKILL when starter, its parent, ends, and
// ends it at once with status when starter has ended already. Only async-signal-safe calls.
void EndWithStarter(pid_t starter, int status);

// Waits for the child to end. Returns an empty text when it ended with status 0, else how it
// ended ("exit status 3", "signal 9").
std::string WaitForChild(pid_t pid);
