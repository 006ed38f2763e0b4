// What says that a page's data ends early or is corrupt, and the line the log then shows.
#include "core/damaged_data.h"

#include "core/log.h"

namespace {
uint64_t gDamagedDataReported = 0;
}  // namespace

const char kDamagedDataLine[] = "The page's data ends early or is corrupt, the run fails.";

bool SaysDataIsDamaged(const std::string& message) {
  // libjpeg's words, also within TIFF pages, and those of libtiff's fax decoders.
  static const char* const kDamaged[] = {"Premature end of JPEG file", "Corrupt JPEG data",
                                         "Premature EOF"};
  for (const char* words : kDamaged) {
    if (message.rfind(words, 0) == 0) return true;
  }
  return false;
}

void ReportDamagedData() {
  LogLine(kDamagedDataLine);
  ++gDamagedDataReported;
}

uint64_t DamagedDataReported() { return gDamagedDataReported; }
