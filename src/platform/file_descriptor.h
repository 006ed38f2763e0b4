// A file descriptor owned by one object, whose calls are retried when a signal interrupts
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Owns one descriptor: closed when the object goes or is given another. Moved, never copied.
// Every call retries on EINTR and reports a failure by its result, with errno kept.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // Opens path with the open(2) flags (O_CLOEXEC added) and mode; an unopened object on
  // failure.
  static FileDescriptor Open(const std::string& path, int flags, unsigned mode = 0);

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes the descriptor; false when close(2) reports an error (the descriptor is gone
  // anyway).
  bool Close();

  // Reads up to size bytes: how many (0 at the end), or -1 on an error.
  long Read(void* data, size_t size) const;
  // One pread(2) / pwrite(2) at offset: how many bytes, or -1 on an error.
  long ReadAt(void* data, size_t size, uint64_t offset) const;
  long WriteAt(const void* data, size_t size, uint64_t offset) const;
  // Reads exactly size bytes; false at the end or on an error first.
  bool ReadExactly(void* data, size_t size) const;
  // Reads to the end and drops what it reads.
  void Drain() const;
  // Writes all of size bytes; false when the write fails (a pipe whose reader has gone
  // raises SIGPIPE as usual).
  bool WriteAll(const void* data, size_t size) const;
  // Sends all of size bytes on a socket; false when the peer has gone, which never raises
  // SIGPIPE.
  bool SendAll(const void* data, size_t size) const;

 private:
  int fd_ = -1;
};

// Makes a pair of connected stream sockets whose ends are closed in programs this process runs
// later; false when the system refuses.
bool OpenSocketPair(FileDescriptor* one, FileDescriptor* other);

// Makes a pipe whose ends are closed in programs this process runs later; false when the
// system refuses.
bool OpenPipe(FileDescriptor* readEnd, FileDescriptor* writeEnd);
