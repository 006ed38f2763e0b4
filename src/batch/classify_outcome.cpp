// Classing failed documents by exit status and log.
#include "batch/classify_outcome.h"

#include <signal.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Texts in a log that name a cause a retry may cure: the operating system's words and the
// libraries' and the program's own.
const char* const kEnvironmentCauses[] = {
    "No space left on device",
    "File too large",
    "Disk quota exceeded",
    "Read-only file system",
    "Cannot allocate memory",
    "memory allocation failed",
    "cache resources exhausted",
    "The imaging library could not be loaded",
    kCouldNotStart,
};

// Labels of the program's lines that say why a run failed.
const char* const kErrorLabels[] = {"Caught exception: ", "Error in module "};

std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream stream(log);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The first line holding one of the texts, or an empty text.
template <size_t N>
std::string FirstLineWith(const std::vector<std::string>& lines, const char* const (&texts)[N]) {
  for (const std::string& line : lines) {
    for (const char* text : texts) {
      if (line.find(text) != std::string::npos) return line;
    }
  }
  return "";
}

std::string SignalLine(int signal) {
  const char* name = ::strsignal(signal);
  return "ended by signal " + std::to_string(signal) +
         (name != nullptr ? std::string(" (") + name + ")" : "");
}

}  // namespace

ClassifiedOutcome ClassifyOutcome(int exitStatus, int signal, const std::string& log) {
  if (signal == 0 && exitStatus == 0) return {Outcome::kDone, ""};
  const std::vector<std::string> lines = Lines(log);
  if (signal != 0) return {Outcome::kKilled, SignalLine(signal)};
  if (exitStatus > 128 && exitStatus - 128 <= SIGRTMAX) {
    return {Outcome::kKilled,
            "exit status " + std::to_string(exitStatus) + ", " + SignalLine(exitStatus - 128)};
  }
  const std::string cause = FirstLineWith(lines, kEnvironmentCauses);
  if (!cause.empty()) return {Outcome::kEnvironment, cause};
  std::string reason = FirstLineWith(lines, kErrorLabels);
  if (reason.empty() && !lines.empty()) reason = lines.back();
  if (reason.empty()) reason = "exit status " + std::to_string(exitStatus) + " without a log";
  return {Outcome::kInput, reason};
}
