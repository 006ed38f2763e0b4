// Worker processes over fork, with a pipe back to the process that started them.
#include "platform/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

void CloseBoth(const int ends[2]) {
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace

// The job channel is a pair of connected sockets, so that a write to a worker that has gone
// fails rather than raising SIGPIPE.
pid_t StartWorkerProcess(int* fd, int* jobFd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  int jobs[2] = {-1, -1};
  if (jobFd != nullptr && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, jobs) != 0) {
    CloseBoth(ends);
    return -1;
  }
  std::fflush(nullptr);  // nothing buffered before the start is written twice
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    CloseBoth(ends);
    if (jobFd != nullptr) CloseBoth(jobs);
    return -1;
  }
  if (pid > 0) {
    // Closed here at once, so that a later worker does not inherit it and the read end sees
    // its end when this worker ends.
    ::close(ends[1]);
    *fd = ends[0];
    if (jobFd != nullptr) {
      ::close(jobs[1]);
      *jobFd = jobs[0];
    }
    return pid;
  }
  ::close(ends[0]);
  if (jobFd != nullptr) {
    ::close(jobs[0]);
    *jobFd = jobs[1];
  }
#if defined(__linux__)
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the starter ended before the line above
#endif
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  } else {
    ::close(STDOUT_FILENO);
  }
  *fd = ends[1];
  return 0;
}

bool SendToWorker(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReadExactly(int fd, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteToPipe(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void ReadPipeToEnd(int fd, std::string* data) {
  std::vector<char> buffer(1 << 14);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data->append(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
}

std::string WaitForWorker(pid_t pid) {
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return "lost";
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status) == 0 ? std::string()
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

void EndWorkerProcess() { ::_exit(0); }
