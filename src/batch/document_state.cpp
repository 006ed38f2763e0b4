// State files: key=value lines, written through a temporary file and a rename.
#include "batch/document_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "batch/document_lock.h"
#include "platform/content_hash.h"
#include "platform/file_ops.h"

namespace {

const char* const kOutcomeNames[] = {"done", "input", "environment", "killed"};

long long NumberOf(const std::map<std::string, std::string>& values, const char* key) {
  const auto found = values.find(key);
  if (found == values.end()) return -1;
  return std::strtoll(found->second.c_str(), nullptr, 10);
}

// Fills the state from its key=value pairs; false when a key that every state has is missing.
bool FromValues(const std::map<std::string, std::string>& values, DocumentState* state) {
  for (const char* key : {"id", "input", "result", "settings", "exit", "outcome", "result_size"}) {
    if (values.count(key) == 0) return false;
  }
  auto text = [&values](const char* key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
  };
  state->sId = text("id");
  state->sInput = text("input");
  state->sResult = text("result");
  state->sSettings = text("settings");
  state->nExit = static_cast<int>(NumberOf(values, "exit"));
  state->nSignal = static_cast<int>(NumberOf(values, "signal"));
  state->sReason = text("reason");
  state->sStarted = text("started");
  state->sEnded = text("ended");
  state->seconds = std::strtod(text("seconds").c_str(), nullptr);
  state->nPages = NumberOf(values, "pages");
  state->nInputSize = NumberOf(values, "input_size");
  state->sInputMtime = text("input_mtime");
  state->sInputHash = text("input_hash");
  state->nResultSize = NumberOf(values, "result_size");
  state->nInputFailures = static_cast<int>(std::max(0LL, NumberOf(values, "input_failures")));
  state->nInputTries = static_cast<int>(std::max(0LL, NumberOf(values, "input_tries")));
  state->sHost = text("host");
  state->nPid = NumberOf(values, "pid");
  return ParseOutcome(text("outcome"), &state->outcome);
}

}  // namespace

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

const char* OutcomeName(Outcome outcome) { return kOutcomeNames[static_cast<int>(outcome)]; }

bool ParseOutcome(const std::string& text, Outcome* outcome) {
  for (int at = 0; at < 4; ++at) {
    if (text == kOutcomeNames[at]) {
      *outcome = static_cast<Outcome>(at);
      return true;
    }
  }
  return false;
}

std::string StateFolder(const std::string& manifest) { return manifest + ".state"; }
std::string StatePath(const std::string& folder, const std::string& id) {
  return folder + "/" + id + ".state";
}
std::string LogPath(const std::string& folder, const std::string& id) {
  return folder + "/" + id + ".log";
}

bool ReadDocumentState(const std::string& path, DocumentState* state) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(file, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // The last line is written last: a state without it was not written whole.
  return values.count("pid") != 0 && FromValues(values, state);
}

bool WriteDocumentState(const std::string& path, const DocumentState& state, std::string* error) {
  std::ostringstream text;
  text << "id=" << state.sId << "\ninput=" << state.sInput << "\nresult=" << state.sResult
       << "\nsettings=" << state.sSettings << "\nexit=" << state.nExit
       << "\nsignal=" << state.nSignal << "\noutcome=" << OutcomeName(state.outcome)
       << "\nreason=" << state.sReason << "\nstarted=" << state.sStarted
       << "\nended=" << state.sEnded << "\nseconds=" << SecondsText(state.seconds)
       << "\npages=" << state.nPages << "\ninput_size=" << state.nInputSize
       << "\ninput_mtime=" << state.sInputMtime << "\ninput_hash=" << state.sInputHash
       << "\nresult_size=" << state.nResultSize << "\ninput_failures=" << state.nInputFailures
       << "\ninput_tries=" << state.nInputTries << "\nhost=" << state.sHost
       << "\npid=" << state.nPid << "\n";
  const std::string bytes = text.str();
  const std::string temporary = path + ".tmp." + HostName() + "." + std::to_string(::getpid());
  if (!WriteFileBytes(temporary, bytes.data(), bytes.size(), false, error)) return false;
  if (!RenameFile(temporary, path)) {
    *error = "cannot rename " + temporary + " to " + path;
    DeleteFile(temporary);
    return false;
  }
  return true;
}

bool InputFingerprint(const std::string& input, long long* size, std::string* mtime) {
  struct stat info {};
  if (::stat(input.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(info.st_mtim.tv_sec),
                static_cast<long>(info.st_mtim.tv_nsec));
  *size = static_cast<long long>(info.st_size);
  *mtime = text;
  return true;
}

std::string InputContentHash(const std::string& input) {
  uint64_t hash = 0;
  return HashFileContent(input, &hash) ? std::string(kContentHashKind) + ":" + HexDigits(hash)
                                       : std::string();
}

namespace {

bool SameDocument(const ManifestEntry& entry, const DocumentState& state) {
  return state.sInput == entry.sInput && state.sResult == entry.sResult &&
         state.sSettings == JoinWithTabs(entry.settings);
}

// The input has the size and time the state recorded, or where only the time moved the same
// content. A hash of another kind (an older state) never matches: the input is then taken as
// changed and converted again, once.
bool InputUnchanged(const ManifestEntry& entry, const DocumentState& state) {
  long long size = 0;
  std::string mtime;
  if (!InputFingerprint(entry.sInput, &size, &mtime) || size != state.nInputSize) return false;
  if (mtime == state.sInputMtime) return true;
  return !state.sInputHash.empty() && InputContentHash(entry.sInput) == state.sInputHash;
}

}  // namespace

bool SameInputAs(const DocumentState& earlier, const DocumentState& now) {
  return earlier.sInput == now.sInput && earlier.sResult == now.sResult &&
         earlier.sSettings == now.sSettings && earlier.nInputSize == now.nInputSize &&
         earlier.nInputSize >= 0 &&
         (earlier.sInputMtime == now.sInputMtime ||
          (!earlier.sInputHash.empty() && earlier.sInputHash == now.sInputHash));
}

bool DocumentFailedForGood(const ManifestEntry& entry, const DocumentState& state, int tries) {
  return state.outcome == Outcome::kInput && state.nInputFailures >= tries &&
         SameDocument(entry, state) && InputUnchanged(entry, state);
}

bool DocumentIsDone(const ManifestEntry& entry, const DocumentState& state) {
  if (state.nExit != 0 || state.outcome != Outcome::kDone || !SameDocument(entry, state)) {
    return false;
  }
  struct stat result {};
  if (::stat(entry.sResult.c_str(), &result) != 0 || result.st_size != state.nResultSize) {
    return false;
  }
  return InputUnchanged(entry, state);
}
