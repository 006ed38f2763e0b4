// Placeholder until this operation is built: it fails loudly rather than pretending success.
#include "multipage/split_tiff.h"

#include "driver/job_settings.h"
#include "driver/log.h"

void SplitTiff(std::string, std::string) {
  LogLine("SplitTiff is not available in this build.");
  nExitCode = 1;
  
}
