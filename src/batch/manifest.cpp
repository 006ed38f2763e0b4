// Reading and checking the batch manifest.
#include "batch/manifest.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unordered_map>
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

// Result paths as the files they name, so that two spellings of one result are told as one:
// the folder part resolved by the system (links, "." and "..") where it exists, the rest taken
// as written with "." and ".." applied to the text, all made absolute. Folders are resolved
// once each.
class ResultFiles {
 public:
  std::string FileOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return Folder(".") + "/" + path;
    return Folder(slash == 0 ? "/" : path.substr(0, slash)) + "/" + path.substr(slash + 1);
  }

 private:
  const std::string& Folder(const std::string& folder) {
    const auto known = folders_.find(folder);
    if (known != folders_.end()) return known->second;
    std::string resolved;
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr),
                                                           &std::free);
    if (real) {
      resolved = real.get();
    } else {
      // A folder that does not exist yet: its parent resolved, then its last part.
      const size_t slash = folder.rfind('/');
      const std::string parent =
          slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
      const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
      resolved = Folder(parent);
      if (last == "..") {
        resolved = resolved.substr(0, std::max<size_t>(resolved.rfind('/'), 1));
      } else if (!last.empty() && last != ".") {
        resolved += (resolved == "/" ? "" : "/") + last;
      }
    }
    return folders_.emplace(folder, resolved).first->second;
  }

  std::unordered_map<std::string, std::string> folders_;
};

}  // namespace

bool ReadManifest(const std::string& path, std::vector<ManifestEntry>* entries, std::string* error,
                  const std::function<bool(const ManifestEntry&)>& keep) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read the manifest " + path;
    return false;
  }
  // The ids, and the results by the FNV-1a hash of the file they name (with their line):
  // 64-bit values, not the lines' texts, so that checking a manifest of a million lines takes
  // a few tens of megabytes. (Two result paths with the same hash would be refused as one;
  // ids are hashes already.)
  std::unordered_set<uint64_t> ids;
  std::unordered_map<uint64_t, int> results;
  ResultFiles resultFiles;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    ManifestEntry entry;
    entry.nLine = number;
    std::string problem = ParseLine(line, &entry);
    if (problem.empty() && !ids.insert(entry.nIdHash).second) problem = "the same document again";
    if (problem.empty()) {
      const auto [earlier, added] =
          results.emplace(HashText(resultFiles.FileOf(entry.sResult)), number);
      if (!added) {
        problem = "a result path of an earlier line again (line " +
                  std::to_string(earlier->second) + " names the same file)";
      }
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
