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
#include <utility>
#include <vector>

#include "batch/document_lock.h"
#include "batch/document_state.h"
#include "batch/leftovers.h"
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
    "       tiffnorm-batch run [--jobs N] [--shard K/N] [--program PATH] [--input-tries N]\n"
    "                          [--take-over-locks-older-than AGE] MANIFEST\n"
    "       tiffnorm-batch report [--json] [--html DIR] MANIFEST\n"
    "       tiffnorm-batch --help\n"
    "Options may come before, between or after the other arguments; \"--\" ends them.\n";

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

// A command line split into its options (name and value, the value empty for a flag) and the
// other arguments, in order, as getopt_long reads it: "--name value" or "--name=value" for an
// option that wants a value, anything after "--" an argument.
struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> arguments;
};

// Splits args; valued names the options that want a value. Returns an empty text, or the
// problem.
std::string SplitCommandLine(const std::vector<std::string>& args,
                             const std::vector<std::string>& valued, CommandLine* line) {
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--") {
      line->arguments.insert(line->arguments.end(), args.begin() + static_cast<long>(at) + 1,
                             args.end());
      break;
    }
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      line->arguments.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const bool wantsValue = std::find(valued.begin(), valued.end(), name) != valued.end();
    if (!wantsValue) {
      if (equals != std::string::npos) return "bad option " + arg;
      line->options.emplace_back(name, "");
    } else if (equals != std::string::npos) {
      line->options.emplace_back(name, arg.substr(equals + 1));
    } else if (at + 1 < args.size()) {
      line->options.emplace_back(name, args[++at]);
    } else {
      return name + " wants a value";
    }
  }
  return "";
}

// Takes one option of run with its value; false when either is not one run knows.
bool TakeRunOption(const std::string& name, const std::string& value, RunOptions* options,
                   BatchPlace* place) {
  if (name == "--jobs" && PositiveNumber(value) > 0) {
    options->nJobs = static_cast<int>(PositiveNumber(value));
    return true;
  }
  if (name == "--input-tries" && PositiveNumber(value) > 0) {
    place->nInputTries = static_cast<int>(PositiveNumber(value));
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

std::string OptionText(const std::pair<std::string, std::string>& option) {
  return option.second.empty() ? option.first : option.first + " " + option.second;
}

int Run(const CommandLine& line) {
  if (line.arguments.size() != 1) return Usage("run takes one manifest");
  const std::string& manifest = line.arguments[0];
  RunOptions options;
  options.nJobs = CoreCount();
  options.bProgress = ::isatty(STDERR_FILENO) == 1;
  BatchPlace place;
  place.sStateFolder = StateFolder(manifest);
  place.sProgram = DefaultProgram();
  for (const auto& option : line.options) {
    if (!TakeRunOption(option.first, option.second, &options, &place)) {
      return Usage("bad option " + OptionText(option));
    }
  }
  std::vector<ManifestEntry> entries;
  const auto inShare = [&options](const ManifestEntry& entry) { return InShare(entry, options); };
  if (!ReadEntries(manifest, &entries, inShare)) return kUsageError;
  if (::mkdir(place.sStateFolder.c_str(), 0777) != 0 && errno != EEXIST) {
    std::cerr << "tiffnorm-batch: cannot make the state folder " << place.sStateFolder << ": "
              << std::strerror(errno) << std::endl;
    return kRetryMayHelp;
  }
  RemoveLeftoversOfGoneRuns(place.sStateFolder);
  const RunTempFolder temp(place.sStateFolder);
  place.sTempFolder = temp.path();
  place.sTempError = temp.error();
  return RunDocuments(entries, place, options);
}

int Report(const CommandLine& line) {
  if (line.arguments.size() != 1) return Usage("report takes one manifest");
  bool json = false;
  std::string html;
  for (const auto& option : line.options) {
    if (option.first == "--json") {
      json = true;
    } else if (option.first == "--html" && !option.second.empty()) {
      html = option.second;
    } else {
      return Usage("bad option " + OptionText(option));
    }
  }
  const std::string& manifest = line.arguments[0];
  std::vector<ManifestEntry> entries;
  if (!ReadEntries(manifest, &entries)) return kUsageError;
  std::string error;
  if (!html.empty() && !WriteHtmlReport(entries, manifest, html, &error)) {
    std::cerr << "tiffnorm-batch: " << error << std::endl;
    return 1;
  }
  return ReportBatch(entries, StateFolder(manifest), json, std::cout);
}

int Plan(const CommandLine& line) {
  if (!line.options.empty()) return Usage("bad option " + OptionText(line.options[0]));
  if (line.arguments.size() < 2) return Usage("plan takes an input folder and a result folder");
  const std::vector<std::string>& args = line.arguments;
  return PlanManifest(args[0], args[1], {args.begin() + 2, args.end()}, std::cout, std::cerr);
}

bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

}  // namespace

int RunBatch(int argc, char** argv) {
  // libtiff's messages about a result it counts pages of stay out of the batch's output.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  const std::vector<std::string> all(argv + std::min(argc, 1), argv + argc);
  if (AsksForHelp(all)) {
    std::cout << kUsage << std::flush;
    return 0;
  }
  CommandLine line;
  const std::vector<std::string> valued = {
      "--jobs", "--shard", "--program", "--input-tries", "--take-over-locks-older-than", "--html"};
  const std::string problem = SplitCommandLine(all, valued, &line);
  if (!problem.empty()) return Usage(problem);
  if (line.arguments.empty()) return Usage("");
  // The command is the first argument that is no option.
  const std::string command = line.arguments[0];
  line.arguments.erase(line.arguments.begin());
  if (command == "plan") return Plan(line);
  if (command == "run") return Run(line);
  if (command == "report") return Report(line);
  return Usage("bad command line");
}
