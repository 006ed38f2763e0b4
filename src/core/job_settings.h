// The job settings record, filled once from the command line, and the process-wide exit code.
#pragma once

#include <cstdint>
#include <string>

struct JobSettings {
  std::string sFileInput;
  std::string sFileResult;
  std::string sRequestedColor;
  int32_t nRequestedResolution = 0;
  int32_t nResetResolution = 0;
  int32_t nJpegQuality = 50;
  int32_t nColorUpsample = 0;
  int32_t mindxResolution = 96;
  int32_t nMaxPrintSize = 0;
  bool bExternalSplitFirst = false;
  int32_t nPageSize = -1;
  bool bSplitMode = false;
};

// Filled from the command line by the entry point, read by every operation afterwards.
extern JobSettings gSettings;

// The exit code of the run: 0 at the start, 1 after any libtiff error or failed conversion,
// or the external splitter's outcome.
extern int32_t nExitCode;

// Puts the settings and the exit code back to their values before a run (tests use it too).
void ResetJobState();
