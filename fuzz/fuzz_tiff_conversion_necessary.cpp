// Fuzz target: the conversion-necessity check over any bytes, under several job settings.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/job_settings.h"
#include "fuzz_support.h"
#include "inspect/tiff_conversion_necessary.h"

namespace {

struct Settings {
  const char* color;
  int32_t resolution;
  int32_t upsample;
  int32_t minResolution;
  int32_t maxPrintSize;
};

// Each rule of the check is reached by at least one row; extreme values reach the arithmetic
// on resolutions and sizes.
constexpr Settings kSettings[] = {
    {"0", 300, 0, 96, 0},
    {"1", 200, 0, 96, 30},
    {"2", 300, 1, 96, 0},
    {"2", 150, 0, 0, 1},
    {"", 0, 0, 96, 0},
    {"0", 2147483647, 1, -2147483647 - 1, 2147483647},
    {"1", -300, 7, 2147483647, -1},
};

}  // namespace

// The last byte of the input chooses the settings, so the fuzzer can vary them too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::PrepareProcess();
  const std::string& path = fuzzsupport::WriteInputFile(data, size, ".tif");
  const Settings& row =
      kSettings[size == 0 ? 0 : data[size - 1] % (sizeof kSettings / sizeof kSettings[0])];
  ResetJobState();
  gSettings.sRequestedColor = row.color;
  gSettings.nRequestedResolution = row.resolution;
  gSettings.nColorUpsample = row.upsample;
  gSettings.mindxResolution = row.minResolution;
  gSettings.nMaxPrintSize = row.maxPrintSize;
  int32_t nPageCount = -1;
  TiffConversionNecessary(path, nPageCount);
  return 0;
}
