// libtiff's warning and error handlers: every libtiff message becomes a log line.
#include "core/tiff_handlers.h"

#include <tiffio.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/damaged_data.h"
#include "core/job_settings.h"
#include "core/log.h"

namespace {

// Messages are cut to 259 characters; vsnprintf never writes past the buffer.
constexpr size_t kMessageBufferSize = 260;

uint64_t gErrorsReported = 0;
std::string (*gRewrite)(const std::string&) = nullptr;

// The text rewritten (see RewriteTiffMessagesWith), with the paths of the files written in the
// result's private folder shown as the log shows them (see ShowPathInLogAs).
std::string Rewritten(const std::string& text) {
  return PathsAsShownInLog(gRewrite != nullptr ? gRewrite(text) : text);
}

// The message rewritten before it is cut, so that it is cut where the rewritten text would be.
std::string FormatMessage(const char* format, va_list arguments) {
  if (format == nullptr) return std::string();
  va_list again;
  va_copy(again, arguments);
  char text[kMessageBufferSize];
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  std::string message = length < 0 ? std::string() : std::string(text);
  if (length >= static_cast<int>(kMessageBufferSize)) {
    std::vector<char> whole(static_cast<size_t>(length) + 1);
    if (std::vsnprintf(whole.data(), whole.size(), format, again) >= 0) message = whole.data();
  }
  va_end(again);
  message = Rewritten(message);
  if (message.size() >= kMessageBufferSize) message.resize(kMessageBufferSize - 1);
  return message;
}

// Logs the message and returns its text.
std::string LogTiffMessage(const char* kind, const char* module, const char* format,
                           va_list arguments) {
  std::string text = FormatMessage(format, arguments);
  LogLine(kind, module != nullptr ? Rewritten(module) : "(unknown)", "; ", text);
  return text;
}

}  // namespace

void TiffWarningHandler(const char* module, const char* format, va_list arguments) {
  if (SaysDataIsDamaged(LogTiffMessage("Warning in module ", module, format, arguments))) {
    ReportDamagedData();
    ++gErrorsReported;
    nExitCode = 1;
  }
}

void TiffErrorHandler(const char* module, const char* format, va_list arguments) {
  LogTiffMessage("Error in module ", module, format, arguments);
  ++gErrorsReported;
  nExitCode = 1;
}

uint64_t TiffErrorsReported() { return gErrorsReported; }

void RewriteTiffMessagesWith(std::string (*rewrite)(const std::string&)) { gRewrite = rewrite; }

void InstallTiffHandlers() {
  TIFFSetWarningHandler(TiffWarningHandler);
  TIFFSetErrorHandler(TiffErrorHandler);
}
