// Ending a run from outside: the signals that ask for it, and what the run owns that must go
// with it (temporary files and folders, worker processes).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <exception>
#include <string>

// Catches SIGTERM, SIGINT and SIGHUP for the rest of the process's life. The handler only
// records the first signal and writes a byte to a pipe (both async-signal-safe); the run looks
// at EndingSignal at its steps (ThrowIfEnding), and code that waits for a worker also waits
// for EndingSignalFd to become readable. Interrupted system calls are restarted.
void CatchEndingSignals();

// The signal that asked the run to end, or 0.
int EndingSignal();

// A descriptor that becomes readable once an ending signal has come; -1 before
// CatchEndingSignals.
int EndingSignalFd();

// The signal's name: "SIGTERM", "SIGINT", "SIGHUP", else "signal <number>".
std::string SignalName(int sig);

// In a worker process: the ending signals are ignored, so that a signal to the whole process
// group reaches only the process that started it, which ends its workers itself.
void IgnoreEndingSignals();

// Thrown where a run stops because an ending signal came; what it owns is ended and removed
// by the entry point (EndOwnedResources).
struct RunEndedBySignal : std::exception {
  explicit RunEndedBySignal(int signalNumber) : sig(signalNumber) {}
  const char* what() const noexcept override { return "the run was ended by a signal"; }
  int sig;
};

// When an ending signal has come: ends the owned worker processes at once (so that nothing
// waits for their pages while the run unwinds) and throws RunEndedBySignal.
void ThrowIfEnding();

// Waits until fd has something to read (or has reached its end); ends the run there
// (ThrowIfEnding) when an ending signal comes first.
void WaitReadableOrEnding(int fd);

// Holds the ending signals for its lifetime (in the calling thread): a signal that comes
// meanwhile waits, and is delivered when the object ends.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The run's temporary files and folders (a folder goes with everything in it), and its
// worker processes, that an ended run must remove or end. Whoever makes one owns it and
// registers it here until it is gone.
void OwnTemporaryPath(const std::string& path);
void ReleaseTemporaryPath(const std::string& path);
void OwnChildProcess(pid_t pid);
void ReleaseChildProcess(pid_t pid);

// Ends every owned worker process (SIGKILL) and waits for it, then removes every owned
// temporary path. For the entry point, once a run has been ended by a signal.
void EndOwnedResources();
