// Placeholder until this operation is built: it fails loudly rather than pretending success.
#include "convert/convert_image.h"

#include "driver/job_settings.h"
#include "driver/log.h"

void ConvertImage(std::string, std::string, int32_t) {
  LogLine("ConvertImage is not available in this build.");
  nExitCode = 1;
  
}
