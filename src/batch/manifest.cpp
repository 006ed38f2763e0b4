// Reading and checking the batch manifest.
#include "batch/manifest.h"

#include <fstream>
#include <unordered_set>

#include "platform/content_hash.h"

uint64_t DocumentIdHash(const std::string& input, const std::string& result) {
  return HashText(input + "\t" + result);
}

std::string SettingsProblem(const std::vector<std::string>& settings) {
  if (!settings.empty() && settings[0] == "split_tiff") {
    return "page splitting mode (split_tiff) is not a batch setting";
  }
  if (settings.size() < kFewestSettings) {
    return "a conversion needs four settings at least (positions 3 to 6, e.g. x x 0 300)";
  }
  if (settings.size() > kMostSettings) return "more than eleven settings (positions 3 to 13)";
  return "";
}

std::vector<std::string> SplitAtTabs(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
    fields.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

std::string JoinWithTabs(const std::vector<std::string>& texts) {
  std::string joined;
  for (size_t at = 0; at < texts.size(); ++at) {
    if (at > 0) joined += '\t';
    joined += texts[at];
  }
  return joined;
}

namespace {

// One line of the manifest into an entry; an empty text when it is fine, else the problem.
std::string ParseLine(const std::string& line, ManifestEntry* entry) {
  std::vector<std::string> fields = SplitAtTabs(line);
  if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) {
    return "an input path and a result path are needed";
  }
  entry->sInput = fields[0];
  entry->sResult = fields[1];
  entry->settings.assign(fields.begin() + 2, fields.end());
  entry->nIdHash = DocumentIdHash(entry->sInput, entry->sResult);
  entry->sId = HexDigits(entry->nIdHash);
  return SettingsProblem(entry->settings);
}

}  // namespace

bool ReadManifest(const std::string& path, std::vector<ManifestEntry>* entries, std::string* error,
                  const std::function<bool(const ManifestEntry&)>& keep) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the manifest " + path;
    return false;
  }
  // The ids, and the results by their FNV-1a hash: 64-bit values, not the lines' texts, so
  // that checking a manifest of a million lines takes a few tens of megabytes. (Two result
  // paths with the same hash would be refused as one; ids are hashes already.)
  std::unordered_set<uint64_t> ids, results;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    ManifestEntry entry;
    entry.nLine = number;
    std::string problem = ParseLine(line, &entry);
    if (problem.empty() && !ids.insert(entry.nIdHash).second) problem = "the same document again";
    if (problem.empty() && !results.insert(HashText(entry.sResult)).second) {
      problem = "a result path of an earlier line again";
    }
    if (!problem.empty()) {
      *error = path + ", line " + std::to_string(number) + ": " + problem;
      return false;
    }
    if (!keep || keep(entry)) entries->push_back(std::move(entry));
  }
  if (file.bad()) {
    *error = "cannot read the manifest " + path;
    return false;
  }
  return true;
}
