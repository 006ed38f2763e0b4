// Child processes over fork and execve, with a descriptor that reports a failed exec.
#include "platform/start_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/file_descriptor.h"

extern char** environ;

namespace {

std::vector<char*> PointerArray(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, between fork and exec: only async-signal-safe calls. The errno of whatever
// failed goes to reportFd (closed by a successful exec) and the child ends with status 127.
[[noreturn]] void ExecChild(const char* path, char* const* argv, char* const* envp, int outputFd,
                            int reportFd, pid_t parent) {
  EndWithStarter(parent, 127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::signal(sig, SIG_DFL);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool ready = null >= 0 && ::dup2(null, STDIN_FILENO) == STDIN_FILENO &&
               ::dup2(outputFd, STDOUT_FILENO) == STDOUT_FILENO &&
               ::dup2(outputFd, STDERR_FILENO) == STDERR_FILENO;
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  // Descriptors this process inherited without close-on-exec stay out of the program too.
  if (ready) ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  if (ready) ::execve(path, argv, envp);
  const int code = errno;
  ssize_t ignored = ::write(reportFd, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

pid_t StartChildProcess(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, int outputFd,
                        std::string* error) {
  std::vector<std::string> argvTexts{path};
  argvTexts.insert(argvTexts.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argv = PointerArray(argvTexts);
  const std::vector<char*> envp = PointerArray(environment);
  FileDescriptor report;
  FileDescriptor reportInChild;
  if (!OpenPipe(&report, &reportInChild)) {
    *error = std::strerror(errno);
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ExecChild(path.c_str(), argv.data(), envp.data(), outputFd, reportInChild.Get(), parent);
  }
  const int forkError = errno;
  reportInChild.Close();
  if (pid < 0) {
    *error = std::strerror(forkError);
    return -1;
  }
  // The report's end closes at the exec; a number on it means the exec failed.
  int code = 0;
  if (!report.ReadExactly(&code, sizeof code)) return pid;
  WaitForChild(pid);
  *error = std::strerror(code);
  return -1;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& variable : variables) {
      replaced = replaced || variable.compare(0, name.size(), name) == 0;
    }
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), variables.begin(), variables.end());
  return result;
}
