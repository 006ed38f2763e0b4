// Ending a run from outside, over POSIX signals and a self-pipe.
#include "platform/run_ending.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/temp_files.h"

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t gEndingSignal = 0;
int gSignalPipe[2] = {-1, -1};

// Async-signal-safe: records the first signal and wakes whoever waits on the pipe; errno is
// kept for the code the signal interrupted.
extern "C" void OnEndingSignal(int sig) {
  const int savedErrno = errno;
  if (gEndingSignal == 0) gEndingSignal = sig;
  const char byte = 1;
  if (gSignalPipe[1] >= 0) (void)!::write(gSignalPipe[1], &byte, 1);
  errno = savedErrno;
}

std::vector<std::string>& OwnedPaths() {
  static std::vector<std::string>* const paths = new std::vector<std::string>;
  return *paths;
}

std::vector<pid_t>& OwnedChildren() {
  static std::vector<pid_t>* const children = new std::vector<pid_t>;
  return *children;
}

void KillOwnedChildren() {
  for (pid_t child : OwnedChildren()) ::kill(child, SIGKILL);
}

}  // namespace

void CatchEndingSignals() {
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (int sig : kEndingSignals) ::sigaction(sig, &action, nullptr);
}

int EndingSignal() { return gEndingSignal; }

int EndingSignalFd() { return gSignalPipe[0]; }

std::string SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(sig);
  }
}

void IgnoreEndingSignals() {
  for (int sig : kEndingSignals) ::signal(sig, SIG_IGN);
  gEndingSignal = 0;  // one that came to the starter is the starter's to act on
  for (int& end : gSignalPipe) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  OwnedPaths().clear();
  OwnedChildren().clear();
}

void ThrowIfEnding() {
  const int sig = gEndingSignal;
  if (sig == 0) return;
  KillOwnedChildren();
  throw RunEndedBySignal(sig);
}

void WaitReadableOrEnding(int fd) {
  for (;;) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    const int ready = ::poll(waits, gSignalPipe[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return;  // the read that follows meets the failure
    if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    ThrowIfEnding();
    // A byte without a signal of this process's (a child's, before it dropped the handler):
    // nothing to end here.
    if (ready > 0 && (waits[1].revents & POLLIN) != 0) {
      char bytes[64];
      while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
      }
    }
  }
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kEndingSignals) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void OwnTemporaryPath(const std::string& path) { OwnedPaths().push_back(path); }

void ReleaseTemporaryPath(const std::string& path) {
  std::vector<std::string>& paths = OwnedPaths();
  const auto at = std::find(paths.rbegin(), paths.rend(), path);
  if (at != paths.rend()) paths.erase(std::next(at).base());
}

void OwnChildProcess(pid_t pid) { OwnedChildren().push_back(pid); }

void ReleaseChildProcess(pid_t pid) {
  std::vector<pid_t>& children = OwnedChildren();
  children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

void EndOwnedResources() {
  KillOwnedChildren();
  for (pid_t child : OwnedChildren()) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  OwnedChildren().clear();
  // The latest first: a file inside a folder goes before the folder.
  for (auto path = OwnedPaths().rbegin(); path != OwnedPaths().rend(); ++path) {
    RemoveFolderTree(*path);
  }
  OwnedPaths().clear();
}
