// Placeholder until this operation is built: it fails loudly rather than pretending success.
#include "multipage/split_with_external_converter.h"

#include "driver/job_settings.h"
#include "driver/log.h"

int32_t SplitWithExternalConverter(std::string, std::string) {
  LogLine("SplitWithExternalConverter is not available in this build.");
  nExitCode = 1;
  return 1;
}
