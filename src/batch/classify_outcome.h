// What a finished child's exit status and log say about its document.
#pragma once

#include <string>

#include "batch/document_state.h"

// The log line of a child that could not be started at all; a retry may help.
constexpr const char* kCouldNotStart = "The program could not be started: ";

struct ClassifiedOutcome {
  Outcome outcome;
  std::string sReason;  // one line: empty when done
};

// Classes a child that ended with exitStatus (0 to 255) or, when signal is not 0, by that
// signal: done on exit 0; killed when a signal ended it or its status is 128 + a signal
// number; environment when the log names a cause a retry may cure (a full disk, a file-size
// limit, a quota, a read-only file system, memory, the imaging library not loading, the
// program not starting); input otherwise. The reason is the log line that names an
// environment cause, else the first error line of the program, else its last line.
ClassifiedOutcome ClassifyOutcome(int exitStatus, int signal, const std::string& log);
