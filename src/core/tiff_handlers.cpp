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

// Most messages fit; a longer one (a long path, say) is formatted again into a buffer of its
// whole size, so that no message is ever cut before its end, where the system's words are.
constexpr size_t kMessageBufferSize = 512;

uint64_t gErrorsReported = 0;
std::string (*gRewrite)(const std::string&) = nullptr;

// The text rewritten (see RewriteTiffMessagesWith), with the paths of the files written in the
// result's private folder shown as the log shows them (see ShowPathInLogAs).
std::string Rewritten(const std::string& text) {
  return PathsAsShownInLog(gRewrite != nullptr ? gRewrite(text) : text);
}

// The whole message, rewritten.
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
  return Rewritten(message);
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
