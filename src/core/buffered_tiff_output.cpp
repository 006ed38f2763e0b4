// A libtiff write handle over a file descriptor, with the file's bytes gathered in memory and
// written in large pieces.
#include "core/buffered_tiff_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/file_descriptor.h"

namespace {

constexpr size_t kBufferCapacity = size_t{1} << 20;

// Bytes held for the file; grown by doubling and never zero-filled beyond what a gap needs,
// since every other byte is copied in before it is written out.
class Buffer {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const char* data() const { return data_.get(); }
  void clear() { size_ = 0; }
  // Copies length bytes to offset, first zero-filling any gap between the end and offset.
  void Put(size_t offset, const char* bytes, size_t length) {
    const size_t end = offset + length;
    if (end > capacity_) Grow(end);
    if (offset > size_) std::memset(data_.get() + size_, 0, offset - size_);
    std::memcpy(data_.get() + offset, bytes, length);
    if (end > size_) size_ = end;
  }

 private:
  void Grow(size_t needed) {
    size_t capacity = capacity_ == 0 ? size_t{64} << 10 : capacity_;
    while (capacity < needed) capacity *= 2;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct OutputFile {
  FileDescriptor fd;
  std::string name;
  Buffer buffer;  // the latest bytes of [bufferStart, bufferStart + buffer.size())
  uint64_t bufferStart = 0;
  uint64_t position = 0;    // where libtiff's next read or write goes
  uint64_t sizeOnDisk = 0;  // the file's size without what is still buffered
  int error = 0;            // the first failure of a write, kept: the file is incomplete
  bool errorReported = false;
  // An append changes bytes the file already had (the link from its last page to the new
  // one) only once everything it adds is written: those writes wait here until the close,
  // and are dropped when a write failed, so that the file cut back to its old size is the
  // file as it was.
  uint64_t sizeBefore = 0;
  std::vector<std::pair<uint64_t, std::string>> heldBack;
};

bool WriteAll(OutputFile& file, const char* data, size_t length, uint64_t offset) {
  while (length > 0) {
    const long written = file.fd.WriteAt(data, length, offset);
    if (written < 0) {
      file.error = errno;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
    if (offset > file.sizeOnDisk) file.sizeOnDisk = offset;
  }
  return true;
}

bool Flush(OutputFile& file) {
  if (file.error != 0) return false;
  if (file.buffer.empty()) return true;
  const bool written = WriteAll(file, file.buffer.data(), file.buffer.size(), file.bufferStart);
  file.buffer.clear();
  return written;
}

uint64_t FileSize(const OutputFile& file) {
  const uint64_t bufferEnd = file.bufferStart + file.buffer.size();
  return file.buffer.empty() || bufferEnd < file.sizeOnDisk ? file.sizeOnDisk : bufferEnd;
}

// Reports the system's reason for the failed write, once: libtiff's own message about it
// ("Write error at scanline 0") does not say why.
void ReportError(OutputFile& file) {
  if (file.errorReported) return;
  file.errorReported = true;
  TIFFErrorExt(nullptr, file.name.c_str(), "Write error: %s", std::strerror(file.error));
}

tmsize_t Failed(OutputFile& file) {
  if (file.error == 0) return -1;  // a request libtiff should not make; nothing failed
  ReportError(file);
  errno = file.error;
  return -1;
}

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size) {
  OutputFile& file = *static_cast<OutputFile*>(handle);
  if (file.error != 0 || size < 0) return Failed(file);
  const size_t length = static_cast<size_t>(size);
  const char* bytes = static_cast<const char*>(data);
  if (file.position + length <= file.sizeBefore) {
    file.heldBack.emplace_back(file.position, std::string(bytes, length));
    file.position += length;
    return size;
  }
  const uint64_t bufferEnd = file.bufferStart + file.buffer.size();
  // Into the buffer when the write falls within its capacity and overlaps or continues the
  // buffered range, or starts beyond it where the file has nothing yet: the gap then holds
  // zeros, as it would read from the file.
  const bool joins = !file.buffer.empty() && file.position >= file.bufferStart &&
                     (file.position <= bufferEnd || bufferEnd >= file.sizeOnDisk) &&
                     file.position + length <= file.bufferStart + kBufferCapacity;
  if (!joins) {
    if (!Flush(file)) return Failed(file);
    if (length >= kBufferCapacity) {
      if (!WriteAll(file, bytes, length, file.position)) return Failed(file);
      file.position += length;
      return size;
    }
    file.bufferStart = file.position;
  }
  file.buffer.Put(static_cast<size_t>(file.position - file.bufferStart), bytes, length);
  file.position += length;
  return size;
}

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size) {
  OutputFile& file = *static_cast<OutputFile*>(handle);
  if (!Flush(file) || size < 0) return Failed(file);
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < static_cast<size_t>(size)) {
    const long got =
        file.fd.ReadAt(bytes + done, static_cast<size_t>(size) - done, file.position + done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  // What libtiff wrote over the file's old bytes reads back as it wrote it.
  for (const auto& [offset, held] : file.heldBack) {
    const uint64_t from = std::max(offset, file.position);
    const uint64_t to = std::min<uint64_t>(offset + held.size(), file.position + done);
    if (from < to) {
      std::memcpy(bytes + (from - file.position), held.data() + (from - offset), to - from);
    }
  }
  file.position += done;
  return static_cast<tmsize_t>(done);
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  OutputFile& file = *static_cast<OutputFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file.position;
  if (whence == SEEK_END) base = FileSize(file);
  // libtiff passes backward moves relative to the current offset or the end as large
  // unsigned numbers; the sum wraps to the intended offset.
  file.position = base + offset;
  return file.position;
}

toff_t SizeProc(thandle_t handle) { return FileSize(*static_cast<OutputFile*>(handle)); }

int CloseProc(thandle_t handle) {
  OutputFile* file = static_cast<OutputFile*>(handle);
  bool flushed = Flush(*file);
  for (const auto& [offset, held] : file->heldBack) {
    flushed = flushed && WriteAll(*file, held.data(), held.size(), offset);
  }
  const bool closed = file->fd.Close();
  if (!closed && file->error == 0) file->error = errno;
  if (!flushed || !closed) ReportError(*file);
  delete file;
  return flushed && closed ? 0 : -1;
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* OpenBufferedTiffOutput(int fd, const std::string& name, const char* mode) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return nullptr;
  OutputFile* file = new OutputFile;
  file->fd = FileDescriptor(fd);
  file->name = name;
  file->sizeOnDisk = static_cast<uint64_t>(info.st_size);  // what an append adds to
  file->sizeBefore = file->sizeOnDisk;
  // "m": no memory mapping, every access goes through the procedures above.
  const std::string clientMode = std::string(mode) + "m";
  TIFF* tif = TIFFClientOpen(name.c_str(), clientMode.c_str(), file, ReadProc, WriteProc, SeekProc,
                             CloseProc, SizeProc, MapProc, UnmapProc);
  if (tif == nullptr) {
    file->fd.Release();  // still the caller's
    delete file;
  }
  return tif;
}
