// The external splitter step, tried first by the settings: success, each failure row, what
// it leaves in the temporary-files directory, what sits at the input copy's name, and the
// page loop that follows a failed split.
#include "multipage/split_with_external_converter.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "multipage/multipage_run.h"
#include "platform/folder_listing.h"

namespace {

using multipage::Args;
using multipage::Env;
using multipage::MaskFileSizes;
using multipage::ReadPages;
using multipage::Widths;

// The log up to the splitter: settings, extension, and the check of pages 1 and 2.
std::string LogBeforeSplitter(const std::string& in, const std::string& out) {
  return testenv::SettingsLog(in, out, "0", 300) + "sInputExt: .tif\n" +
         multipage::CheckPageLog(in, 1, 40) + multipage::CheckPageLog(in, 2, 44) + "\n" +
         "Trying to split with Orvel\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string CallsOf(const std::string& path) {
  return fixture::FileExists(path) ? fixture::ReadFileBytes(path) : std::string();
}

// Counts the openings of watched files, and of the entries of watched folders whose names end
// in a given text, through inotify: the kernel queues each event when the file is opened, so
// reading the queue once the program has exited misses none.
class OpenWatch {
 public:
  explicit OpenWatch(std::string nameSuffix)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), suffix_(std::move(nameSuffix)) {}
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Add(const std::string& path) {
    return fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
  }

  // The openings queued since the last call: of a watched file, or of a folder's entry whose
  // name ends in the suffix.
  int Opens() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        const bool watchedFile = event->len == 0;
        const bool entry = name.size() >= suffix_.size() &&
                           name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) == 0;
        if ((event->mask & IN_OPEN) != 0 && (watchedFile || entry)) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
  std::string suffix_;
};

}  // namespace

// The library splits the three pages; each page file's name starts the line of its
// conversion. The listing is not sorted, so the pages may come in any order, but each once.
TEST(SplitWithExternalConverter, SplitterFirstConvertsEveryPageFileAndCleansUp) {
  testenv::TempDir work;
  testenv::TempDir tmp;
  const std::string in = work.File("in.tif");
  const std::string out = work.File("out.tif");
  const std::string calls = work.File("calls");
  ASSERT_TRUE(fixture::WriteTiff(
      in, {multipage::Bilevel200(40), multipage::Bilevel200(44), multipage::Bilevel200(48)}));

  const testenv::RunResult run =
      testenv::RunProgram(Args(in, out, "0", 0, true), "",
                          Env(tmp.path(), PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_CALLS", calls}}));

  std::vector<std::string> blocks = {"Page_001.tif" + multipage::BilevelPageLog(40),
                                     "Page_002.tif" + multipage::BilevelPageLog(44),
                                     "Page_003.tif" + multipage::BilevelPageLog(48)};
  const std::string log = MaskFileSizes(run.out);
  bool matched = false;
  do {
    matched = log == LogBeforeSplitter(in, out) + blocks[0] + blocks[1] + blocks[2] + "\n";
  } while (!matched && std::next_permutation(blocks.begin(), blocks.end()));
  EXPECT_TRUE(matched) << log;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);

  // The page loop never ran: no page was converted twice.
  std::vector<uint32_t> widths = Widths(ReadPages(out));
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<uint32_t>{60, 66, 72}));

  // One call: the input copy beside the folder, named like it; the folder without a trailing
  // separator; 1, 0, 1; both private to the user.
  const std::vector<std::string> recorded = Lines(CallsOf(calls));
  ASSERT_EQ(recorded.size(), 1u);
  std::vector<std::string> fields;
  std::istringstream record(recorded[0]);
  for (std::string field; std::getline(record, field, '|');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 7u) << recorded[0];
  const std::string suffix = "input.tif";
  ASSERT_GT(fields[0].size(), suffix.size());
  const std::string folder = fields[0].substr(0, fields[0].size() - suffix.size());
  EXPECT_EQ(fields[0].substr(folder.size()), suffix);
  EXPECT_TRUE(multipage::IsPrefixAndNumber(folder, tmp.path() + "/corvane_Orvel_")) << folder;
  EXPECT_EQ(fields[1], folder);
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()),
            (std::vector<std::string>{"1", "0", "1", "input 600", "folder 700"}));

  EXPECT_EQ(work.List(), (std::vector<std::string>{"calls", "in.tif", "out.tif"}));
  EXPECT_TRUE(tmp.List().empty());
}

// Each failure writes its lines, the last without a line end, and the page loop then converts
// the pages without a further fallback; the failure code stays the exit code.
TEST(SplitWithExternalConverter, SplitterFirstFailuresFallThroughToThePageLoop) {
  const struct {
    const char* name;
    std::string libraryDir;
    std::map<std::string, std::string> env;
    bool missingTmpdir;
    std::string lines;  // between "Trying to split with Orvel" and the loop's first output
    bool called;
    int exitCode;
  } cases[] = {
      {"library missing",
       "",
       {},
       false,
       "Could not load the dynamic library Plexar.dll126\n"
       "Could not locate the function.Found issue with Orvel 127\n"
       "Orvel Splitting failed with error :1",
       false,
       1},
      {"library without the entry",
       PLEXAR_WITHOUT_ENTRY_DIR,
       {},
       false,
       "Could not locate the function.Found issue with Orvel 127\n"
       "Orvel Splitting failed with error :1",
       false,
       1},
      {"negative code",
       PLEXAR_DOUBLE_DIR,
       {{"PLEXAR_DOUBLE_RESULT", "-5"}},
       false,
       "Orvel Splitting failed with error :-5",
       true,
       251},
      {"empty folder",
       PLEXAR_DOUBLE_DIR,
       {{"PLEXAR_DOUBLE_RESULT", "0"}},
       false,
       "Orvel Splitting failed with error :1",
       true,
       1},
      // The pages written before the failure are deleted unconverted, so the folder goes too.
      {"failure after writing pages",
       PLEXAR_DOUBLE_DIR,
       {{"PLEXAR_DOUBLE_FAIL_AFTER_SPLIT", "4"}},
       false,
       "Orvel Splitting failed with error :4",
       true,
       4},
      {"folder cannot be made",
       PLEXAR_DOUBLE_DIR,
       {},
       true,
       "Could not create the temporary folder :TMP/missing/corvane_Orvel_#\n"
       "Orvel Splitting failed with error :1",
       false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir work;
    testenv::TempDir tmp;
    const std::string in = work.File("in.tif");
    const std::string out = work.File("out.tif");
    const std::string calls = work.File("calls");
    ASSERT_TRUE(fixture::WriteTiff(in, {multipage::Bilevel200(40), multipage::Bilevel200(44)}));
    std::map<std::string, std::string> env = c.env;
    env["PLEXAR_DOUBLE_CALLS"] = calls;
    const std::string tmpdir = c.missingTmpdir ? tmp.File("missing") : tmp.path();

    const testenv::RunResult run =
        testenv::RunProgram(Args(in, out, "0", 0, true), "", Env(tmpdir, c.libraryDir, env));

    const std::string log = multipage::MaskNumbersAfter(
        testenv::ReplaceAll(MaskFileSizes(run.out), tmp.path(), "TMP"), "corvane_Orvel_");
    EXPECT_EQ(log, testenv::ReplaceAll(LogBeforeSplitter(in, out), tmp.path(), "TMP") + c.lines +
                       multipage::BilevelPageLog(40) + multipage::BilevelPageLog(44) + "\n");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(Lines(CallsOf(calls)).size(), c.called ? 1u : 0u);
    EXPECT_EQ(Widths(ReadPages(out)), (std::vector<uint32_t>{60, 66}));
    EXPECT_TRUE(tmp.List().empty());
  }
}

// A sub-folder that the library leaves is passed over and keeps the folder from being
// removed, without a message; the pages are still converted.
TEST(SplitWithExternalConverter, SubFolderLeftByTheLibraryIsPassedOverAndKeepsTheFolder) {
  testenv::TempDir work;
  testenv::TempDir tmp;
  const std::string in = work.File("in.tif");
  const std::string out = work.File("out.tif");
  ASSERT_TRUE(fixture::WriteTiff(in, {multipage::Bilevel200(40), multipage::Bilevel200(44)}));

  const testenv::RunResult run = testenv::RunProgram(
      Args(in, out, "0", 0, true), "",
      Env(tmp.path(), PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_SUBFOLDER", "leftover"}}));

  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
  std::vector<uint32_t> widths = Widths(ReadPages(out));
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<uint32_t>{60, 66}));
  const std::vector<std::string> left = tmp.List();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(multipage::IsPrefixAndNumber(left[0], "corvane_Orvel_")) << left[0];
  // Every page file was deleted; only the sub-folder keeps the folder.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(tmp.File(left[0]), entries));
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.sName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "leftover"}));
}

// Something planted at the input copy's predictable name (a link to another document, another
// document, a folder) makes the copy fail: the step says why and fails with 1 without calling
// the library, and the page loop converts the real input. What was planted is left as it was
// and never opened. The name carries the current second, so the names of the next half
// minute are planted.
TEST(SplitWithExternalConverter, SomethingPlantedAtTheCopysNameIsNeverHandedToTheLibrary) {
  enum class Plant { kLink, kDocument, kFolder };
  const struct {
    const char* name;
    Plant plant;
  } cases[] = {{"link to another document", Plant::kLink},
               {"another document", Plant::kDocument},
               {"folder", Plant::kFolder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir work;
    testenv::TempDir tmp;
    const std::string in = work.File("in.tif");
    const std::string out = work.File("out.tif");
    const std::string other = work.File("other.tif");
    const std::string calls = work.File("calls");
    ASSERT_TRUE(fixture::WriteTiff(in, {multipage::Bilevel200(40), multipage::Bilevel200(44)}));
    ASSERT_TRUE(fixture::WriteTiff(other, {multipage::Bilevel200(52)}));
    const std::string otherBytes = fixture::ReadFileBytes(other);

    std::vector<std::string> planted;
    const long long now = static_cast<long long>(std::time(nullptr));
    for (long long second = now; second < now + 30; ++second) {
      planted.push_back("corvane_Orvel_" + std::to_string(second) + "input.tif");
      const std::string path = tmp.File(planted.back());
      const bool made = c.plant == Plant::kLink       ? ::symlink(other.c_str(), path.c_str()) == 0
                        : c.plant == Plant::kDocument ? fixture::WriteFileBytes(path, otherBytes)
                                                      : ::mkdir(path.c_str(), 0700) == 0;
      ASSERT_TRUE(made) << path;
    }
    std::sort(planted.begin(), planted.end());

    OpenWatch watch("input.tif");
    ASSERT_TRUE(watch.Add(other));
    ASSERT_TRUE(watch.Add(tmp.path()));
    // The watch sees an opening through a planted name.
    ASSERT_EQ(fixture::ReadFileBytes(tmp.File(planted[0])).empty(), c.plant == Plant::kFolder);
    ASSERT_GT(watch.Opens(), 0);

    const testenv::RunResult run =
        testenv::RunProgram(Args(in, out, "0", 0, true), "",
                            Env(tmp.path(), PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_CALLS", calls}}));

    EXPECT_EQ(watch.Opens(), 0);
    const std::string log = multipage::MaskNumbersAfter(
        testenv::ReplaceAll(MaskFileSizes(run.out), tmp.path(), "TMP"), "corvane_Orvel_");
    EXPECT_EQ(log, testenv::ReplaceAll(LogBeforeSplitter(in, out), tmp.path(), "TMP") +
                       "Could not make the input copy for the splitter: "
                       "TMP/corvane_Orvel_#input.tif: File exists\n"
                       "Orvel Splitting failed with error :1" +
                       multipage::BilevelPageLog(40) + multipage::BilevelPageLog(44) + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(CallsOf(calls), "");
    EXPECT_EQ(Widths(ReadPages(out)), (std::vector<uint32_t>{60, 66}));

    // Every planted name holds what was planted, and nothing else is left.
    EXPECT_EQ(tmp.List(), planted);
    for (const std::string& name : planted) {
      const std::string path = tmp.File(name);
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << name << " is gone";
        continue;
      }
      if (c.plant == Plant::kLink) {
        char target[4096] = {};
        const bool isLink =
            S_ISLNK(info.st_mode) && ::readlink(path.c_str(), target, sizeof target - 1) > 0;
        EXPECT_TRUE(isLink) << name;
        EXPECT_EQ(std::string(target), isLink ? other : "") << name;
      }
      if (c.plant == Plant::kDocument) {
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(fixture::ReadFileBytes(path), otherBytes) << name;
      }
      if (c.plant == Plant::kFolder) {
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << name;
        EXPECT_EQ(info.st_nlink, 2u) << name << " is not empty";
      }
    }
    EXPECT_EQ(fixture::ReadFileBytes(other), otherBytes);
  }
}

// With the splitter first, one page file whose conversion makes libtiff report an error fails
// the step after the other page files were appended; the page loop then starts from an empty
// result, so each page of the input is in it once, and the run still fails.
TEST(SplitWithExternalConverter, PageLoopAfterAFailedSplitStartsFromAnEmptyResult) {
  testenv::TempDir work;
  testenv::TempDir tmp;
  const std::string in = work.File("in.tif");
  const std::string spoiled = work.File("spoiled.tif");
  const std::string out = work.File("out.tif");
  ASSERT_TRUE(multipage::WriteThreePagesAndSpoiledCopy(in, spoiled));

  const testenv::RunResult run =
      testenv::RunProgram(Args(in, out, "0", 0, true), "",
                          Env(tmp.path(), PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_SOURCE", spoiled}}));

  const std::string log = MaskFileSizes(run.out);
  EXPECT_TRUE(multipage::MatchesWithBlocksInSomeOrder(
      log, LogBeforeSplitter(in, out),
      {"Page_001.tif" + multipage::BilevelPageLog(40),
       "Page_002.tif" + multipage::SpoiledBilevelPageLog(44),
       "Page_003.tif" + multipage::BilevelPageLog(48)},
      multipage::BilevelPageLog(40) + multipage::BilevelPageLog(44) +
          multipage::BilevelPageLog(48) + "\n"))
      << log;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Widths(ReadPages(out)), (std::vector<uint32_t>{60, 66, 72}));
  EXPECT_EQ(work.List(), (std::vector<std::string>{"in.tif", "out.tif", "spoiled.tif"}));
  EXPECT_TRUE(tmp.List().empty());
}
