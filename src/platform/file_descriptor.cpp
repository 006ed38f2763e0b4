// A file descriptor owned by one object, over POSIX calls retried on EINTR.
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// Calls call() again for as long as a signal interrupts it.
template <typename Call>
auto Retried(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor FileDescriptor::Open(const std::string& path, int flags, unsigned mode) {
  return FileDescriptor(
      Retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); }));
}

int FileDescriptor::Release() { return std::exchange(fd_, -1); }

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  // Not retried: after EINTR the descriptor is already closed on Linux.
  return ::close(Release()) == 0;
}

long FileDescriptor::Read(void* data, size_t size) const {
  return Retried([&] { return ::read(fd_, data, size); });
}

long FileDescriptor::ReadAt(void* data, size_t size, uint64_t offset) const {
  return Retried([&] { return ::pread(fd_, data, size, static_cast<off_t>(offset)); });
}

long FileDescriptor::WriteAt(const void* data, size_t size, uint64_t offset) const {
  return Retried([&] { return ::pwrite(fd_, data, size, static_cast<off_t>(offset)); });
}

bool FileDescriptor::ReadExactly(void* data, size_t size) const {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const long got = Read(bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void FileDescriptor::Drain() const {
  char buffer[1 << 14];
  while (Read(buffer, sizeof buffer) > 0) {
  }
}

bool FileDescriptor::WriteAll(const void* data, size_t size) const {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = Retried([&] { return ::write(fd_, bytes, size); });
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool FileDescriptor::SendAll(const void* data, size_t size) const {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = Retried([&] { return ::send(fd_, bytes, size, MSG_NOSIGNAL); });
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool OpenSocketPair(FileDescriptor* one, FileDescriptor* other) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  *one = FileDescriptor(ends[0]);
  *other = FileDescriptor(ends[1]);
  return true;
}

bool OpenPipe(FileDescriptor* readEnd, FileDescriptor* writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  *readEnd = FileDescriptor(ends[0]);
  *writeEnd = FileDescriptor(ends[1]);
  return true;
}
