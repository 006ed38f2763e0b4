// Reads the positional command line into the job settings and logs them.
#include "driver/read_job_settings.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "core/log.h"

int32_t ParseLenientInt(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  // Accumulate as a negative number so that INT32_MIN is reachable without overflow.
  const int64_t lowest = std::numeric_limits<int32_t>::min();
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 - (*p - '0');
    if (value < lowest) value = lowest;
  }
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

bool ReadJobSettings(int argc, const char* const* argv) {
  // Positions count from 1, after the program's own path.
  const int n = argc - 1;
  auto arg = [argv](int position) { return argv[position]; };

  const bool conversionMode = n >= 6;
  if (!conversionMode) {
    if (n >= 3 && std::strcmp(arg(3), "split_tiff") == 0) {
      gSettings.bSplitMode = true;
    } else {
      LogLine("Missing arguments... ");
      return false;
    }
  }

  gSettings.sFileInput = arg(1);
  LogLine("sFileInput: ", gSettings.sFileInput);
  gSettings.sFileResult = arg(2);
  LogLine("sFileResult: ", gSettings.sFileResult);

  if (conversionMode) {
    gSettings.sRequestedColor = arg(5);
    LogLine("Requested Color: ", gSettings.sRequestedColor);
    gSettings.nRequestedResolution = ParseLenientInt(arg(6));
    LogLine("Requested Resolution: ", gSettings.nRequestedResolution);
  }

  if (n >= 8) {
    gSettings.nResetResolution = ParseLenientInt(arg(7));
    gSettings.nJpegQuality = ParseLenientInt(arg(8));
    if (gSettings.nJpegQuality == 0) gSettings.nJpegQuality = 50;
  }
  LogLine("Reset Resolution: ", gSettings.nResetResolution);
  LogLine("Jpeg Quality: ", gSettings.nJpegQuality);

  if (n >= 9) gSettings.nColorUpsample = ParseLenientInt(arg(9));
  if (n >= 10) gSettings.mindxResolution = ParseLenientInt(arg(10));
  if (n >= 11) gSettings.nMaxPrintSize = ParseLenientInt(arg(11));
  if (n >= 12) gSettings.bExternalSplitFirst = std::strcmp(arg(12), "1") == 0;
  gSettings.nPageSize = -1;
  if (n >= 13 && arg(13)[0] != '\0') gSettings.nPageSize = ParseLenientInt(arg(13));

  LogLine("Color Upsample: ", gSettings.nColorUpsample);
  LogLine("mindxResolution: ", gSettings.mindxResolution);
  return true;
}
