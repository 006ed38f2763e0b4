// Ownership of libtiff handles.
#include "core/tiff_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/buffered_tiff_output.h"
#include "core/tiff_handlers.h"
#include "platform/file_ops.h"

namespace {

// The message libtiff gives when it cannot open a file, for the files opened here.
void ReportOpenFailure(const std::string& path, int error) {
  TIFFErrorExt(nullptr, "TIFFOpen", "%s: %s", path.c_str(), std::strerror(error));
}

// A new TIFF for writing on fd in mode, buffered; the handle owns fd, which is closed on
// failure.
TiffHandle OpenOutput(int fd, const std::string& path, const char* mode) {
  TiffHandle handle(OpenBufferedTiffOutput(fd, path, mode), &TIFFClose);
  if (!handle) ::close(fd);
  return handle;
}

}  // namespace

TiffHandle OpenTiff(const std::string& path, const char* mode) {
  if (mode[0] == 'w' || mode[0] == 'a') {
    const int truncate = mode[0] == 'w' ? O_TRUNC : 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | truncate | O_CLOEXEC, 0666);
    if (fd < 0) {
      ReportOpenFailure(path, errno);
      return TiffHandle(nullptr, &TIFFClose);
    }
    return OpenOutput(fd, path, mode);
  }
  // Opened here rather than by libtiff, so that a named pipe or a device is refused without
  // waiting for it; libtiff's messages still name path.
  std::string kind;
  FileDescriptor file = OpenFileForReading(path, &kind);
  if (!file.IsOpen()) {
    if (kind.empty()) {
      ReportOpenFailure(path, errno);
    } else {
      TIFFErrorExt(nullptr, "TIFFOpen", "%s: %s, not a file", path.c_str(), kind.c_str());
    }
    return TiffHandle(nullptr, &TIFFClose);
  }
  const uint64_t errorsBefore = TiffErrorsReported();
  // Never mapped into memory: a file cut short while it is read (by another program, or a
  // network file system) would end the process with SIGBUS; read calls give an error that
  // libtiff reports like any unreadable page.
  const std::string unmapped = std::string(mode) + "m";
  TiffHandle handle(TIFFFdOpen(file.Get(), path.c_str(), unmapped.c_str()), &TIFFClose);
  if (handle) file.Release();  // TIFFClose closes it
  // libtiff opens a file whose header's first-directory offset is 0 as a file without pages
  // and refuses it in read mode without a word; the run must still learn that it failed.
  if (!handle && TiffErrorsReported() == errorsBefore) {
    TIFFErrorExt(nullptr, path.c_str(), "%s", "No TIFF directory to read");
  }
  return handle;
}

TiffHandle CreateTiffBeside(const std::string& path, const char* mode, std::string* staged) {
  const int fd = CreateFileBeside(path, staged);
  if (fd < 0) {
    ReportOpenFailure(path, errno);
    return TiffHandle(nullptr, &TIFFClose);
  }
  TiffHandle handle = OpenOutput(fd, path, mode);
  if (!handle) DeleteFile(*staged);
  return handle;
}

TiffHandle CreatePrivateTiff(const std::string& path, const char* mode) {
  const int fd = CreatePrivateFile(path);
  if (fd < 0) {
    ReportOpenFailure(path, errno);
    return TiffHandle(nullptr, &TIFFClose);
  }
  return OpenOutput(fd, path, mode);
}

std::string ModeInByteOrderOf(char access, TIFF* source) {
  return std::string(1, access) + (TIFFIsBigEndian(source) ? "b" : "l");
}

void CloseTiffWithoutWriting(TiffHandle& handle) {
  if (!handle) return;
  TIFFSetMode(handle.get(), O_RDONLY);
  handle.reset();
}
