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

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return std::string();
}

}  // namespace

std::string NotAFileAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::string();
  return KindOf(info.st_mode);
}

FileDescriptor OpenFileForReading(const std::string& path, std::string* kind,
                                  unsigned* permissions) {
  // O_NONBLOCK: opening a named pipe or a device never waits; O_NOCTTY: a terminal opened
  // here never becomes the process's own. The check is made on what was opened, so nothing
  // can be swapped in between.
  FileDescriptor file = FileDescriptor::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file.IsOpen()) {
    // One that cannot even be opened is still named for what it is.
    if (kind != nullptr) *kind = NotAFileAt(path);
    return file;
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return FileDescriptor();
  if (!S_ISREG(info.st_mode)) {
    if (kind != nullptr) *kind = KindOf(info.st_mode);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return FileDescriptor();
  }
  const int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return FileDescriptor();
  if (permissions != nullptr) *permissions = info.st_mode & 07777;
  return file;
}

unsigned CopyMode(unsigned permissions) {
  // The umask can only be read by setting it; it is set back at once (a file another thread
  // made meanwhile would only be narrower).
  static const mode_t mask = [] {
    const mode_t old = ::umask(077);
    ::umask(old);
    return old;
  }();
  return permissions & 0777 & ~static_cast<unsigned>(mask);
}

namespace {

// The reason given for a failure: the system's words, or for something that is not a file and
// has none of its own (a named pipe, a device), what it is.
std::string NotAFileReason(int code, const std::string& kind) {
  return kind.empty() || code == EISDIR ? ErrorText(code) : kind + ", not a file";
}

}  // namespace

bool CopyFileOverwrite(const std::string& from, const std::string& to, std::string* error) {
  auto fail = [error](int code, const std::string& kind = std::string()) {
    if (error != nullptr) *error = NotAFileReason(code, kind);
    return false;
  };
  std::string kind;
  unsigned permissions = 0;
  const FileDescriptor in = OpenFileForReading(from, &kind, &permissions);
  if (!in.IsOpen()) return fail(errno, kind);
  struct stat info {};
  if (::fstat(in.Get(), &info) != 0) return fail(errno);
  // Truncated only once it is known not to be the source itself, which would be lost; opened
  // without waiting, and used only when it is a file.
  FileDescriptor out =
      FileDescriptor::Open(to, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, CopyMode(permissions));
  if (!out.IsOpen()) return fail(errno, NotAFileAt(to));
  struct stat target {};
  if (::fstat(out.Get(), &target) != 0) return fail(errno);
  if (!S_ISREG(target.st_mode)) return fail(EINVAL, KindOf(target.st_mode));
  if (target.st_dev == info.st_dev && target.st_ino == info.st_ino) return fail(EINVAL);
  const int flags = ::fcntl(out.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(out.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
  if (::fchmod(out.Get(), CopyMode(permissions)) != 0) return fail(errno);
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

bool CopyFileBeside(const std::string& from, const std::string& to, std::string* staged,
                    unsigned* permissions, std::string* error) {
  std::string kind;
  const FileDescriptor in = OpenFileForReading(from, &kind, permissions);
  int code = in.IsOpen() ? 0 : errno;
  FileDescriptor out;
  if (code == 0) {
    out = FileDescriptor(CreateFileBeside(to, staged));
    if (!out.IsOpen()) code = errno;
  }
  if (out.IsOpen()) {
    code = CopyContents(in, out);
    if (!out.Close() && code == 0) code = errno;
    if (code != 0) ::unlink(staged->c_str());
  }
  if (code != 0 && error != nullptr) *error = NotAFileReason(code, kind);
  return code == 0;
}

bool PutFileInPlace(const std::string& staged, const std::string& path, unsigned permissions,
                    std::string* error) {
  // rename(2) would replace a device or a named pipe as readily as a file.
  const std::string kind = NotAFileAt(path);
  const int code = !kind.empty()                                         ? EINVAL
                   : ::chmod(staged.c_str(), CopyMode(permissions)) != 0 ? errno
                   : ::rename(staged.c_str(), path.c_str()) != 0         ? errno
                                                                         : 0;
  if (code != 0) {
    ::unlink(staged.c_str());
    if (error != nullptr) *error = NotAFileReason(code, kind);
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
