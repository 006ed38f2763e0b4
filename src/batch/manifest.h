// The batch manifest: one document a line, input path, result path and the single-document
// command's settings, separated by tabs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ManifestEntry {
  std::string sInput;
  std::string sResult;
  std::vector<std::string> settings;  // the command's positions 3 to 13, as written
  uint64_t nIdHash = 0;               // DocumentIdHash of the two paths
  std::string sId;                    // nIdHash as 16 hex digits: the state files' name
  int nLine = 0;                      // the line number, for messages only
};

// The fewest and most settings of a line: positions 3 to 6 make a conversion, 13 is the last.
constexpr size_t kFewestSettings = 4;
constexpr size_t kMostSettings = 11;

// The stable id of a document: FNV-1a of its input path, a tab and its result path, so that
// editing other lines of the manifest leaves it unchanged.
uint64_t DocumentIdHash(const std::string& input, const std::string& result);

// Checks the settings of one document: a conversion needs positions 3 to 6, the command reads
// no more than position 13, and page splitting mode writes no result to take as done. Returns
// an empty text when they are fine, else why not.
std::string SettingsProblem(const std::vector<std::string>& settings);

// Reads the manifest at path. Empty lines and lines starting with '#' are skipped. Fails,
// with a message naming the line in *error, when the file cannot be read, a line lacks a path
// or has unusable settings, or two lines name the same document or the same result. Every
// line is checked; only the entries keep accepts are stored (all of them without keep), so
// that a share of a long manifest holds its own lines alone.
bool ReadManifest(const std::string& path, std::vector<ManifestEntry>* entries, std::string* error,
                  const std::function<bool(const ManifestEntry&)>& keep = nullptr);

// Splits text at tabs.
std::vector<std::string> SplitAtTabs(const std::string& text);
// Joins texts with tabs between them.
std::string JoinWithTabs(const std::vector<std::string>& texts);
