// The program running beside the test, read line by line through a pipe.
#include "support/live_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace testenv {
namespace {

// The byte Hold fills the pipe with; no log line holds it.
constexpr char kFiller = '\x01';

void ListInto(const std::string& root, const std::string& relative,
              std::vector<std::string>* names) {
  DIR* dir = ::opendir((root + "/" + relative).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info {};
    if (::lstat((root + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      names->push_back(path + "/");
      ListInto(root, path, names);
    } else {
      names->push_back(path);
    }
  }
  ::closedir(dir);
}

}  // namespace

LiveRun::LiveRun(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  static int serial = 0;
  errPath_ = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
             "/tiffnorm-live-run-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  readFd_ = ends[0];
  writeFd_ = ends[1];
  pid_ = ::fork();
  if (pid_ == 0) {
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    if (err < 0 || null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(writeFd_, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TIFFNORM_EXE));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(TIFFNORM_EXE, argv.data());
    ::_exit(127);
  }
}

LiveRun::~LiveRun() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (readFd_ >= 0) ::close(readFd_);
  if (writeFd_ >= 0) ::close(writeFd_);
  ::unlink(errPath_.c_str());
}

bool LiveRun::Reap(int options) {
  if (reaped_) return true;
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid_, &status, options);
  } while (ended < 0 && errno == EINTR);
  if (ended != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) endSignal_ = WTERMSIG(status);
  return true;
}

bool LiveRun::ReadMore() {
  char chunk[4096];
  ssize_t got = -1;
  for (;;) {
    pollfd ready = {readFd_, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      got = ::read(readFd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    // The test's own write end keeps the pipe open: once the program has ended, it goes.
    if (writeFd_ >= 0 && Reap(WNOHANG)) {
      ::close(writeFd_);
      writeFd_ = -1;
    }
  }
  if (got <= 0) return false;
  for (ssize_t i = 0; i < got; ++i) {
    if (chunk[i] != kFiller) log_ += chunk[i];
  }
  return true;
}

bool LiveRun::WaitForLine(const std::string& prefix, int count) {
  if (readFd_ < 0) return false;
  while (CountLinesStartingWith(log_, prefix) < count) {
    if (!ReadMore()) return false;
  }
  return true;
}

void LiveRun::Hold() {
  if (writeFd_ < 0) return;
  // A description of the pipe of its own, so that non-blocking writes here leave the
  // program's writes blocking.
  const std::string self = "/proc/self/fd/" + std::to_string(writeFd_);
  const int fd = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  const std::string block(4096, kFiller);
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void LiveRun::Signal(int sig) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

void LiveRun::Finish() {
  if (pid_ <= 0) return;
  // Without the test's write end the log ends when the program and its workers have gone.
  if (writeFd_ >= 0) {
    ::close(writeFd_);
    writeFd_ = -1;
  }
  while (ReadMore()) {
  }
  Reap(0);
}

std::string LiveRun::err() const { return fixture::ReadFileBytes(errPath_); }

int CountLinesStartingWith(const std::string& log, const std::string& prefix) {
  int count = 0;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find('\n', at);
    if (end == std::string::npos) break;  // an unfinished line is not counted yet
    if (log.compare(at, prefix.size(), prefix) == 0) ++count;
    at = end + 1;
  }
  return count;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    if (candidate <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(candidate) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid ...: the name may hold blanks and parentheses, so read after
    // the last ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(candidate);
  }
  ::closedir(proc);
  return children;
}

std::vector<std::string> ListTree(const std::string& path) {
  std::vector<std::string> names;
  ListInto(path, "", &names);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testenv
