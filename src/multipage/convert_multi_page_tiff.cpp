// Placeholder until this operation is built: it fails loudly rather than pretending success.
#include "multipage/convert_multi_page_tiff.h"

#include "driver/job_settings.h"
#include "driver/log.h"

int ConvertMultiPageTiff(std::string, std::string, int32_t) {
  LogLine("ConvertMultiPageTiff is not available in this build.");
  nExitCode = 1;
  return 0;
}
