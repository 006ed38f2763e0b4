// File services the program needs from the operating system, over POSIX.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

bool CopyFileOverwrite(const std::string& from, const std::string& to, std::string* error) {
  auto fail = [error](int code) {
    if (error != nullptr) *error = ErrorText(code);
    return false;
  };
  const FileDescriptor in = FileDescriptor::Open(from, O_RDONLY);
  if (!in.IsOpen()) return fail(errno);
  struct stat info {};
  if (::fstat(in.Get(), &info) != 0) return fail(errno);
  if (!S_ISREG(info.st_mode)) return fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // Truncated only once it is known not to be the source itself, which would be lost.
  FileDescriptor out = FileDescriptor::Open(to, O_WRONLY | O_CREAT, 0666);
  if (!out.IsOpen()) return fail(errno);
  struct stat target {};
  if (::fstat(out.Get(), &target) != 0) return fail(errno);
  if (target.st_dev == info.st_dev && target.st_ino == info.st_ino) return fail(EINVAL);
  if (::ftruncate(out.Get(), 0) != 0) return fail(errno);
  int code = CopyContents(in, out);
  if (!out.Close() && code == 0) code = errno;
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
  FileDescriptor file(
      ownerOnly ? CreatePrivateFile(path)
                : FileDescriptor::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666).Release());
  int code = file.IsOpen() ? 0 : errno;
  if (file.IsOpen()) {
    if (!file.WriteAll(data, size)) code = errno;
    if (!file.Close() && code == 0) code = errno;
    if (code != 0) ::unlink(path.c_str());
  }
  if (code != 0 && error != nullptr) *error = ErrorText(code);
  return code == 0;
}

int CreateMemoryFile() { return ::memfd_create("tiffnorm-page", MFD_CLOEXEC); }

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

int CopyContents(const FileDescriptor& in, const FileDescriptor& out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const long got = in.Read(buffer.data(), buffer.size());
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (!out.WriteAll(buffer.data(), static_cast<size_t>(got))) return errno;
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
