// The program running beside the test: its log read line by line as it is written, held at a
// chosen line, signalled, and its end waited for.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testenv {

// Starts the tiffnorm executable with the arguments (not counting the program path) and the
// extra environment variables; standard output is a pipe the test reads, standard error a
// file. A run still going when the object ends is killed and waited for.
class LiveRun {
 public:
  LiveRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env);
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Reads the log until the count-th line that starts with prefix has arrived. False when the
  // log ended first.
  bool WaitForLine(const std::string& prefix, int count = 1);

  // Fills the log's pipe, so that the program stops at its next write to the log and stays
  // there until Finish reads on: whatever the test does next (a signal, a truncated input)
  // meets the program at a known place. The filler never shows in log().
  void Hold();

  // Sends sig to the program.
  void Signal(int sig) const;

  // Reads the log to its end and waits for the program to end.
  void Finish();

  // Everything the program wrote to standard output and standard error so far.
  const std::string& log() const { return log_; }
  std::string err() const;
  // The exit status after Finish, or -1 when the program was ended by a signal.
  int exitStatus() const { return exitStatus_; }
  // The signal that ended the program, or 0.
  int endSignal() const { return endSignal_; }

 private:
  bool ReadMore();
  // Takes up the program's end, waiting for it unless options say WNOHANG; true once ended.
  bool Reap(int options);

  pid_t pid_ = -1;
  int readFd_ = -1;
  int writeFd_ = -1;  // the test's own copy of the pipe's write end, for Hold
  std::string errPath_;
  std::string pending_;  // read but not yet split into lines
  std::string log_;
  int exitStatus_ = -1;
  int endSignal_ = 0;
  bool reaped_ = false;
};

// How many complete lines of log start with prefix.
int CountLinesStartingWith(const std::string& log, const std::string& prefix);

// The processes whose parent is pid (the program's workers), from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid);

// Every file and folder under path, as paths relative to it, sorted; folders end with "/".
std::vector<std::string> ListTree(const std::string& path);

}  // namespace testenv
