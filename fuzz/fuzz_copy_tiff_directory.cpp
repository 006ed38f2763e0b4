// Fuzz target: the raw page copy and page splitting over any bytes. The input is read from
// memory and every directory is copied into a destination in memory, as page splitting does
// with files, then the destination is read back.
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/copy_tiff_directory.h"
#include "core/job_settings.h"
#include "core/tiff_handle.h"
#include "fuzz_support.h"

namespace {

// A file in memory for libtiff: the input's bytes (read-only) or a growing destination.
struct MemoryFile {
  std::vector<uint8_t> bytes;
  uint64_t position = 0;
  bool writable = false;
};

MemoryFile& FileOf(thandle_t handle) { return *static_cast<MemoryFile*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = FileOf(handle);
  if (size < 0 || file.position >= file.bytes.size()) return 0;
  const size_t count =
      std::min<uint64_t>(static_cast<uint64_t>(size), file.bytes.size() - file.position);
  std::memcpy(buffer, file.bytes.data() + file.position, count);
  file.position += count;
  return static_cast<tmsize_t>(count);
}

// Grows the destination to at most 64 MiB; a copy that needs more is refused like a full disk.
tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& file = FileOf(handle);
  if (!file.writable || size < 0) return -1;
  const uint64_t end = file.position + static_cast<uint64_t>(size);
  if (end > (64u << 20)) return -1;
  if (end > file.bytes.size()) file.bytes.resize(end);
  std::memcpy(file.bytes.data() + file.position, buffer, static_cast<size_t>(size));
  file.position = end;
  return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = FileOf(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file.position;
  if (whence == SEEK_END) base = file.bytes.size();
  file.position = base + offset;
  return file.position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return FileOf(handle).bytes.size(); }

int MapProc(thandle_t, void**, toff_t*) { return 0; }

void UnmapProc(thandle_t, void*, toff_t) {}

TiffHandle OpenMemory(MemoryFile& file, const char* mode) {
  return TiffHandle(TIFFClientOpen("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc),
                    &TIFFClose);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::PrepareProcess();
  ResetJobState();
  MemoryFile input;
  input.bytes.assign(data, data + size);
  TiffHandle source = OpenMemory(input, "r");
  if (!source) return 0;

  // One destination holds every page, like the result of the page-by-page driver; a failed
  // copy ends the run like page splitting does, without writing the half page.
  MemoryFile output;
  output.writable = true;
  TiffHandle destination = OpenMemory(output, "w");
  if (!destination) return 0;
  do {
    if (!CopyTiffDirectory(source.get(), destination.get())) {
      CloseTiffWithoutWriting(destination);
      break;
    }
    if (!TIFFWriteDirectory(destination.get())) break;
  } while (TIFFReadDirectory(source.get()));
  source.reset();
  destination.reset();

  // What was written must read back as a TIFF directory chain.
  output.position = 0;
  output.writable = false;
  if (TiffHandle copy = OpenMemory(output, "r")) {
    while (TIFFReadDirectory(copy.get())) {
    }
  }
  return 0;
}
