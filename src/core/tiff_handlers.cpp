// libtiff's warning and error handlers: every libtiff message becomes a log line.
#include "core/tiff_handlers.h"

#include <tiffio.h>

#include <cstdio>

#include "core/job_settings.h"
#include "core/log.h"

namespace {

// Messages are cut to 259 characters; vsnprintf never writes past the buffer.
constexpr size_t kMessageBufferSize = 260;

uint64_t gErrorsReported = 0;

void LogTiffMessage(const char* kind, const char* module, const char* format, va_list arguments) {
  char text[kMessageBufferSize];
  if (format == nullptr || std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
  LogLine(kind, module != nullptr ? module : "(unknown)", "; ", text);
}

}  // namespace

void TiffWarningHandler(const char* module, const char* format, va_list arguments) {
  LogTiffMessage("Warning in module ", module, format, arguments);
}

void TiffErrorHandler(const char* module, const char* format, va_list arguments) {
  LogTiffMessage("Error in module ", module, format, arguments);
  ++gErrorsReported;
  nExitCode = 1;
}

uint64_t TiffErrorsReported() { return gErrorsReported; }

void InstallTiffHandlers() {
  TIFFSetWarningHandler(TiffWarningHandler);
  TIFFSetErrorHandler(TiffErrorHandler);
}
