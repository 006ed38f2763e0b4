// Ownership of libtiff handles.
#include "driver/tiff_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/tiff_handlers.h"
#include "platform/file_ops.h"

TiffHandle OpenTiff(const std::string& path, const char* mode) {
  const uint64_t errorsBefore = TiffErrorsReported();
  TiffHandle handle(TIFFOpen(path.c_str(), mode), &TIFFClose);
  // libtiff opens a file whose header's first-directory offset is 0 as a file without pages
  // and refuses it in read mode without a word; the run must still learn that it failed.
  if (!handle && TiffErrorsReported() == errorsBefore) {
    TIFFErrorExt(nullptr, path.c_str(), "%s", "No TIFF directory to read");
  }
  return handle;
}

TiffHandle CreatePrivateTiff(const std::string& path) {
  const int fd = CreatePrivateFile(path);
  if (fd < 0) {
    TIFFErrorExt(nullptr, "TIFFOpen", "%s: %s", path.c_str(), std::strerror(errno));
    return TiffHandle(nullptr, &TIFFClose);
  }
  // On success the handle owns the descriptor and TIFFClose closes it.
  TiffHandle handle(TIFFFdOpen(fd, path.c_str(), "w"), &TIFFClose);
  if (!handle) ::close(fd);
  return handle;
}

void CloseTiffWithoutWriting(TiffHandle& handle) {
  if (!handle) return;
  TIFFSetMode(handle.get(), O_RDONLY);
  handle.reset();
}
