// Child processes: copies of this process, over fork, that each do one piece of work and
// report it through a pipe.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/file_descriptor.h"

// A child as its starter sees it: the process and the read end of its report.
struct ChildProcess {
  pid_t pid;
  FileDescriptor report;
};

// Starts a child that runs work with the write end of its report and then ends with status
// 0 (1 when work throws), without running this process's clean-up at exit, which stays this
// process's. The child's standard output is the null device, so it never writes to the real
// one, and it is killed when this process ends first. Returns nothing, with nothing started,
// when the system refuses. The report's read end is closed in programs started later.
std::optional<ChildProcess> StartChild(const std::function<void(const FileDescriptor&)>& work);

// Waits for the child to end. Returns an empty text when it ended with status 0, else how it
// ended ("exit status 3", "signal 9").
std::string WaitForChild(pid_t pid);
