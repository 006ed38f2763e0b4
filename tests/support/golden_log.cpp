// Golden logs: masking what varies, filling in the stand-ins, and a line diff on a mismatch.
#include "support/golden_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "support/tiff_fixture.h"

namespace golden {
namespace {

std::string GoldenPath(const std::string& file) {
  return std::string(TIFFNORM_GOLDEN_DIR) + "/" + file;
}

// The lines of text, each with its line end; the last has none when the text does not end
// with one.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

// ImageMagick ends its messages with " @ " and where it raised them, as in
// " @ error/tiff.c/ReadTIFFImage/1234": severity, source file, function, line.
std::string MaskWhere(std::string line) {
  const bool ended = !line.empty() && line.back() == '\n';
  if (ended) line.pop_back();
  const size_t at = line.rfind(" @ ");
  if (at != std::string::npos) {
    const std::string where = line.substr(at + 3);
    const bool looksLikePlace = std::count(where.begin(), where.end(), '/') == 3 &&
                                where.find(' ') == std::string::npos &&
                                where.find_last_not_of("0123456789") < where.size() - 1;
    if (looksLikePlace) line.replace(at + 3, std::string::npos, "{where}");
  }
  return ended ? line + "\n" : line;
}

// True for the first line of a splitter page file's block: "Page_", digits, ".tif".
bool StartsPageFile(const std::string& line) {
  const std::string prefix = "Page_";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t digits = line.find_first_not_of("0123456789", prefix.size());
  return digits != std::string::npos && digits > prefix.size() &&
         line.compare(digits, 4, ".tif") == 0;
}

// The lines with each run of consecutive page-file blocks in name order. A block ends with its
// "Result: " line or before the next page file's.
std::string SortPageFileBlocks(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size();) {
    if (!StartsPageFile(lines[i])) {
      text += lines[i++];
      continue;
    }
    std::vector<std::string> blocks;
    while (i < lines.size() && StartsPageFile(lines[i])) {
      std::string block = lines[i++];
      while (i < lines.size() && !StartsPageFile(lines[i])) {
        const bool result = lines[i].compare(0, 8, "Result: ") == 0;
        block += lines[i++];
        if (result) break;
      }
      blocks.push_back(block);
    }
    std::sort(blocks.begin(), blocks.end());
    for (const std::string& block : blocks) text += block;
  }
  return text;
}

// One line of a diff: ' ' in both texts, '-' only in the expected, '+' only in the actual.
struct DiffLine {
  char kind;
  std::string text;
};

// The line-by-line difference of a and b through their longest common subsequence.
std::vector<DiffLine> DiffLines(const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
  std::vector<std::vector<size_t>> common(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      common[i][j] =
          a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::vector<DiffLine> diff;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      diff.push_back({' ', a[i++]});
      ++j;
    } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
      diff.push_back({'-', a[i++]});
    } else {
      diff.push_back({'+', b[j++]});
    }
  }
  return diff;
}

}  // namespace

std::string Read(const std::string& file) { return fixture::ReadFileBytes(GoldenPath(file)); }

std::string Canonical(std::string log, const testenv::RunFolders& folders, bool maskSizes) {
  log = testenv::ReplaceAll(log, folders.work.path(), "{work}");
  log = testenv::ReplaceAll(log, folders.tmp.path(), "{tmp}");
  log = testenv::MaskNumbersAfter(log, "corvane_Orvel_");
  if (maskSizes) log = testenv::MaskNumbersAfter(log, "Filesize: ");
  std::vector<std::string> lines = SplitLines(log);
  for (std::string& line : lines) line = MaskWhere(line);
  return SortPageFileBlocks(lines);
}

std::string Expand(std::string text, const testenv::RunFolders& folders, const Values& values) {
  const std::string open = "{size of ";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const size_t end = text.find('}', at);
    if (end == std::string::npos) break;
    struct stat info {};
    const std::string path =
        folders.work.File(text.substr(at + open.size(), end - at - open.size()));
    if (::stat(path.c_str(), &info) == 0) {
      text.replace(at, end + 1 - at, std::to_string(info.st_size));
    }
  }
  for (const auto& [name, value] : values) text = testenv::ReplaceAll(text, name, value);
  return text;
}

std::string LineDiff(const std::string& expected, const std::string& actual) {
  const std::vector<DiffLine> diff = DiffLines(SplitLines(expected), SplitLines(actual));
  // Each change with up to three unchanged lines around it, as a unified diff shows it.
  const size_t context = 3;
  std::vector<bool> shown(diff.size(), false);
  for (size_t k = 0; k < diff.size(); ++k) {
    if (diff[k].kind == ' ') continue;
    const size_t from = k < context ? 0 : k - context;
    const size_t to = std::min(diff.size(), k + context + 1);
    std::fill(shown.begin() + static_cast<long>(from), shown.begin() + static_cast<long>(to), true);
  }
  std::string text = "--- expected\n+++ actual\n";
  size_t line[2] = {1, 1};  // the next line number of the expected and of the actual text
  for (size_t k = 0; k < diff.size();) {
    if (!shown[k]) {
      if (diff[k].kind != '+') ++line[0];
      if (diff[k].kind != '-') ++line[1];
      ++k;
      continue;
    }
    size_t end = k;
    size_t count[2] = {0, 0};
    for (; end < diff.size() && shown[end]; ++end) {
      if (diff[end].kind != '+') ++count[0];
      if (diff[end].kind != '-') ++count[1];
    }
    text += "@@ -" + std::to_string(line[0]) + "," + std::to_string(count[0]) + " +" +
            std::to_string(line[1]) + "," + std::to_string(count[1]) + " @@\n";
    for (; k < end; ++k) {
      const std::string& body = diff[k].text;
      text += diff[k].kind + body;
      if (body.empty() || body.back() != '\n') text += "\n\\ No newline at end of text\n";
    }
    line[0] += count[0];
    line[1] += count[1];
  }
  return text;
}

::testing::AssertionResult MatchesGolden(const std::string& name, const testenv::RunResult& run,
                                         const testenv::RunFolders& folders, const Values& values) {
  if (!fixture::FileExists(GoldenPath(name + ".out"))) {
    return ::testing::AssertionFailure() << "no golden text tests/golden/" << name << ".out";
  }
  const struct {
    std::string file;
    const std::string& actual;
    const char* stream;
  } streams[] = {{name + ".out", run.out, "standard output"},
                 {name + ".err", run.err, "standard error"}};
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (const auto& s : streams) {
    const std::string golden = Read(s.file);
    const std::string expected = Expand(golden, folders, values);
    const bool maskSizes = golden.find("Filesize: #") != std::string::npos;
    const std::string actual = Canonical(s.actual, folders, maskSizes);
    if (actual == expected) continue;
    if (result) result = ::testing::AssertionFailure();
    result << "\n"
           << s.stream << " differs from tests/golden/" << s.file << ":\n"
           << LineDiff(expected, actual);
  }
  return result;
}

}  // namespace golden
