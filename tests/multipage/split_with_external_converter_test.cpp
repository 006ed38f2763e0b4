// The external splitter step, tried first by the settings: what a library leaves in the
// temporary-files directory, and what sits at the input copy's name. Its success, each failure
// row and the page loop that follows a failed split are golden logs
// (driver/golden_logs_test.cpp).
#include "multipage/split_with_external_converter.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "multipage/multipage_run.h"
#include "platform/folder_listing.h"
#include "support/golden_log.h"

namespace {

using multipage::Args;
using multipage::Env;
using multipage::ReadPages;
using multipage::Widths;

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

// A sub-folder that the library leaves is passed over and keeps the folder from being
// removed, without a message; the pages are still converted.
TEST(SplitWithExternalConverter, SubFolderLeftByTheLibraryIsPassedOverAndKeepsTheFolder) {
  const multipage::Document d;
  ASSERT_TRUE(fixture::WriteTiff(d.in, {multipage::Bilevel200(40), multipage::Bilevel200(44)}));

  const testenv::RunResult run =
      testenv::RunIn(d, Args(d.in, d.out, "0", 0, true),
                     Env(PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_SUBFOLDER", "leftover"}}));

  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
  std::vector<uint32_t> widths = Widths(ReadPages(d.out));
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<uint32_t>{60, 66}));
  const std::vector<std::string> left = d.tmp.List();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(multipage::IsPrefixAndNumber(left[0], "corvane_Orvel_")) << left[0];
  // Every page file was deleted; only the sub-folder keeps the folder.
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(d.tmp.File(left[0]), entries));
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
    const multipage::Document d;
    const testenv::TempDir& tmp = d.tmp;
    const std::string other = d.work.File("other.tif");
    const std::string calls = d.work.File("calls");
    ASSERT_TRUE(fixture::WriteTiff(d.in, {multipage::Bilevel200(40), multipage::Bilevel200(44)}));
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
        testenv::RunIn(d, Args(d.in, d.out, "0", 0, true),
                       Env(PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_CALLS", calls}}));

    EXPECT_EQ(watch.Opens(), 0);
    EXPECT_TRUE(golden::MatchesGolden("PlantedInputCopyIsNeverHandedToTheLibrary", run, d));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(CallsOf(calls), "");
    EXPECT_FALSE(fixture::FileExists(d.out));  // the failed run leaves no result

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
