// What says that a page's data ends early or is corrupt, and the line the log then shows.
#pragma once

#include <cstdint>
#include <string>

// The line that follows a decoder's warning that a page's data ends early or is corrupt; the
// run then fails.
extern const char kDamagedDataLine[];

// Whether a libtiff decoder's warning says that the page's data ends early ("Premature end of
// JPEG file", a fax page's "Premature EOF") or is corrupt ("Corrupt JPEG data: ..."): the
// page's pixels are then not all there. A fax line of the wrong length ("Premature EOL") is
// not counted: real fax pages carry such lines and read well.
bool SaysDataIsDamaged(const std::string& message);

// Logs kDamagedDataLine and counts it. The caller sets the exit code.
void ReportDamagedData();

// How many times ReportDamagedData was called in this process, so that a caller can tell
// whether a decoder met damaged data while it worked.
uint64_t DamagedDataReported();
