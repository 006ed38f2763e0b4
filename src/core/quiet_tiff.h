// libtiff handles whose messages stay with their owner: TIFFs held in memory, and a second
// look at a file another handle is reading.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/tiff_handle.h"

// What libtiff said on a quiet handle: its first error message (warnings are dropped). Must
// outlive the handle it is given to.
struct QuietMessages {
  std::string firstError;
  bool failed = false;
};

// A TIFF file held in memory, read or written through libtiff's client interface.
class MemoryTiffFile {
 public:
  explicit MemoryTiffFile(std::string bytes = std::string()) : bytes_(std::move(bytes)) {}
  MemoryTiffFile(const MemoryTiffFile&) = delete;
  MemoryTiffFile& operator=(const MemoryTiffFile&) = delete;

  // Opens the bytes with libtiff in mode ("r", "rh", "w", with byte-order letters) under name;
  // libtiff's messages about it go to *messages only, never to the run's handlers. The handle
  // must be closed before this object goes. Empty on failure.
  TiffHandle Open(const std::string& name, const char* mode, QuietMessages* messages);
  const std::string& Bytes() const { return bytes_; }
  std::string TakeBytes() { return std::move(bytes_); }

 private:
  static tmsize_t Read(thandle_t file, void* data, tmsize_t size);
  static tmsize_t Write(thandle_t file, void* data, tmsize_t size);
  static toff_t Seek(thandle_t file, toff_t offset, int whence);
  static int Close(thandle_t file);
  static toff_t Size(thandle_t file);

  std::string bytes_;
  uint64_t position_ = 0;
};

// A second read handle on the file source reads, header only (no directory read yet), with
// libtiff's messages about it going to *messages only; it shares source's file and never
// closes it. Empty on failure.
TiffHandle OpenSecondReader(TIFF* source, QuietMessages* messages);

// Opens the file at path for reading with libtiff, its first directory read, with libtiff's
// messages about it going to *messages only. Empty on failure.
TiffHandle OpenQuietTiff(const std::string& path, QuietMessages* messages);
