// File services the program needs from the operating system, over POSIX.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Writes all of data to fd, retrying short writes and interrupted calls.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool CopyFileOverwrite(const std::string& from, const std::string& to, std::string* error) {
  auto fail = [error](int code) {
    if (error != nullptr) *error = ErrorText(code);
    return false;
  };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(errno);
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    int code = errno;
    ::close(in);
    return fail(code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(in);
    return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  // Truncated only once it is known not to be the source itself, which would be lost.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) {
    int code = errno;
    ::close(in);
    return fail(code);
  }
  struct stat target {};
  int code = 0;
  if (::fstat(out, &target) != 0) {
    code = errno;
  } else if (target.st_dev == info.st_dev && target.st_ino == info.st_ino) {
    code = EINVAL;
  } else if (::ftruncate(out, 0) != 0) {
    code = errno;
  }
  if (code != 0) {
    ::close(in);
    ::close(out);
    return fail(code);
  }
  code = CopyContents(in, out);
  ::close(in);
  if (::close(out) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(to.c_str());
    return fail(code);
  }
  return true;
}

int CreatePrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A file left by an earlier run keeps its old mode through O_TRUNC; narrow it.
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size, bool ownerOnly,
                    std::string* error) {
  int fd = ownerOnly ? CreatePrivateFile(path)
                     : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int code = fd < 0 ? errno : 0;
  if (fd >= 0) {
    if (!WriteAll(fd, static_cast<const char*>(data), size)) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) ::unlink(path.c_str());
  }
  if (code != 0 && error != nullptr) *error = ErrorText(code);
  return code == 0;
}

int CreateFileBeside(const std::string& path, std::string* staged) {
  const size_t slash = path.rfind('/');
  std::string name =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".tiffnorm-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) *staged = name;
  return fd;
}

namespace {

// The mode of a new file: what is left of 0666 after the umask. The umask can only be read by
// setting it; it is set back at once (a file another thread made meanwhile would only be
// narrower).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

bool PutFileInPlace(const std::string& staged, const std::string& path, std::string* error) {
  if (::chmod(staged.c_str(), NewFileMode()) != 0 || ::rename(staged.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(staged.c_str());
    if (error != nullptr) *error = ErrorText(code);
    return false;
  }
  return true;
}

int CopyContents(int in, int out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) return errno;
  }
}

bool RenameFile(const std::string& from, const std::string& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (error != nullptr) *error = ErrorText(errno);
  return false;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void FailWritesBeyondFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }
