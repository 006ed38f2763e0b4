// Child processes over fork, with a pipe back to the process that started them.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/run_ending.h"

namespace {

// The child's side, from fork to its end.
[[noreturn]] void RunChild(pid_t parent, const FileDescriptor& report, const FileDescriptor& jobs,
                           const ChildWork& work) {
  EndWithStarter(parent, 1);
  FileDescriptor null = FileDescriptor::Open("/dev/null", O_WRONLY);
  if (!null.IsOpen() || ::dup2(null.Get(), STDOUT_FILENO) < 0) ::close(STDOUT_FILENO);
  null.Close();
  int status = 0;
  try {
    work(report, jobs);
  } catch (...) {
    status = 1;
  }
  ::_exit(status);
}

}  // namespace

void EndWithStarter(pid_t starter, int status) {
#if defined(__linux__)
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != starter) ::_exit(status);  // it ended before the line above
#else
  (void)starter;
  (void)status;
#endif
}

std::optional<ChildProcess> StartChild(const ChildWork& work, bool withJobs) {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
  if (!OpenPipe(&readEnd, &writeEnd)) return std::nullopt;
  FileDescriptor jobsHere;
  FileDescriptor jobsThere;
  if (withJobs && !OpenSocketPair(&jobsHere, &jobsThere)) return std::nullopt;
  std::fflush(nullptr);  // nothing buffered before the start is written twice
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  {
    // Held across the fork, so that the child never runs this process's handler: a signal
    // for the run is this process's to act on, and it ends its children itself.
    const EndingSignalsHeld held;
    pid = ::fork();
    if (pid == 0) IgnoreEndingSignals();
  }
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    readEnd.Close();
    jobsHere.Close();
    RunChild(parent, writeEnd, jobsThere, work);
  }
  OwnChildProcess(pid);
  // Closed here at once, so that the read end sees its end when the child ends.
  writeEnd.Close();
  jobsThere.Close();
  return ChildProcess{pid, std::move(readEnd), std::move(jobsHere)};
}

std::string EndChild(ChildProcess& child) {
  child.jobs.Close();
  child.report.Drain();
  child.report.Close();
  return WaitForChild(child.pid);
}

std::string WaitForChild(pid_t pid) {
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  ReleaseChildProcess(pid);
  if (ended < 0) return "lost";
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? std::string()
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}
