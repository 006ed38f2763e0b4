// The process-wide job settings and exit code, and their reset.
#include "core/job_settings.h"

JobSettings gSettings;
int32_t nExitCode = 0;

void ResetJobState() {
  gSettings = JobSettings{};
  nExitCode = 0;
}
