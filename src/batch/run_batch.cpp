// Reading tiffnorm-batch's command line and dispatching to plan, run or report.
#include "batch/run_batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "batch/document_lock.h"
#include "batch/document_state.h"
#include "batch/manifest.h"
#include "batch/plan_manifest.h"
#include "batch/report_batch.h"
#include "batch/run_documents.h"
#include "batch/write_html_report.h"
#include "platform/dynamic_library.h"

namespace {

constexpr int kUsageError = 2;

const char kUsage[] =
    "usage: tiffnorm-batch plan INPUT_DIR RESULT_DIR SETTING...\n"
    "       tiffnorm-batch run MANIFEST [--jobs N] [--shard K/N] [--program PATH]\n"
    "                          [--take-over-locks-older-than AGE]\n"
    "       tiffnorm-batch report MANIFEST [--json] [--html DIR]\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "tiffnorm-batch: " << problem << "\n";
  std::cerr << kUsage << std::flush;
  return kUsageError;
}

// A whole positive decimal number, or -1.
long PositiveNumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 9) {
    return -1;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value > 0 ? value : -1;
}

int CoreCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return CPU_COUNT(&cpus);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// "K/N" with 0 <= K < N.
bool ParseShard(const std::string& text, RunOptions* options) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string k = text.substr(0, slash);
  const long shards = PositiveNumber(text.substr(slash + 1));
  const long shard = k == "0" ? 0 : PositiveNumber(k);
  if (shards < 1 || shard < 0 || shard >= shards) return false;
  options->nShard = static_cast<int>(shard);
  options->nShards = static_cast<int>(shards);
  return true;
}

// The tiffnorm beside this executable.
std::string DefaultProgram() {
  std::string folder, error;
  return ExecutableFolder(&folder, &error) ? folder + "/tiffnorm" : "tiffnorm";
}

bool ReadEntries(const std::string& manifest, std::vector<ManifestEntry>* entries,
                 const std::function<bool(const ManifestEntry&)>& keep = nullptr) {
  std::string error;
  if (ReadManifest(manifest, entries, &error, keep)) return true;
  std::cerr << "tiffnorm-batch: " << error << std::endl;
  return false;
}

// Takes one option of run with its value; false when either is not one run knows.
bool TakeRunOption(const std::string& name, const std::string& value, RunOptions* options,
                   BatchPlace* place) {
  if (name == "--jobs" && PositiveNumber(value) > 0) {
    options->nJobs = static_cast<int>(PositiveNumber(value));
    return true;
  }
  if (name == "--shard") return ParseShard(value, options);
  if (name == "--take-over-locks-older-than") {
    options->nTakeOverAfter = LockAgeSeconds(value);
    return options->nTakeOverAfter > 0;
  }
  if (name != "--program" || value.empty()) return false;
  place->sProgram = value;
  return true;
}

int Run(const std::vector<std::string>& args) {
  RunOptions options;
  options.nJobs = CoreCount();
  options.bProgress = ::isatty(STDERR_FILENO) == 1;
  BatchPlace place{StateFolder(args[0]), DefaultProgram()};
  for (size_t at = 1; at < args.size(); at += 2) {
    if (at + 1 >= args.size()) return Usage(args[at] + " wants a value");
    if (!TakeRunOption(args[at], args[at + 1], &options, &place)) {
      return Usage("bad option " + args[at] + " " + args[at + 1]);
    }
  }
  std::vector<ManifestEntry> entries;
  const auto inShare = [&options](const ManifestEntry& entry) { return InShare(entry, options); };
  if (!ReadEntries(args[0], &entries, inShare)) return kUsageError;
  if (::mkdir(place.sStateFolder.c_str(), 0777) != 0 && errno != EEXIST) {
    std::cerr << "tiffnorm-batch: cannot make the state folder " << place.sStateFolder << ": "
              << std::strerror(errno) << std::endl;
    return 1;
  }
  return RunDocuments(entries, place, options);
}

int Report(const std::vector<std::string>& args) {
  bool json = false;
  std::string html;
  for (size_t at = 1; at < args.size(); ++at) {
    if (args[at] == "--json") {
      json = true;
    } else if (args[at] == "--html" && at + 1 < args.size() && !args[at + 1].empty()) {
      html = args[++at];
    } else {
      return Usage("bad option " + args[at]);
    }
  }
  std::vector<ManifestEntry> entries;
  if (!ReadEntries(args[0], &entries)) return kUsageError;
  std::string error;
  if (!html.empty() && !WriteHtmlReport(entries, args[0], html, &error)) {
    std::cerr << "tiffnorm-batch: " << error << std::endl;
    return 1;
  }
  return ReportBatch(entries, StateFolder(args[0]), json, std::cout);
}

}  // namespace

int RunBatch(int argc, char** argv) {
  // libtiff's messages about a result it counts pages of stay out of the batch's output.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "plan" && args.size() >= 2) {
    return PlanManifest(args[0], args[1], {args.begin() + 2, args.end()}, std::cout, std::cerr);
  }
  if (command == "run" && !args.empty()) return Run(args);
  if (command == "report" && !args.empty()) return Report(args);
  return Usage(command.empty() ? "" : "bad command line");
}
