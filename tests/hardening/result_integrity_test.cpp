// Results under real conditions: runs side by side into one result path, an input truncated
// while it is read, a result folder that fills, a link planted at a page file's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "multipage/multipage_run.h"
#include "support/live_run.h"
#include "support/small_file_system.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

// The stored bytes of every page of a TIFF file, page by page.
std::vector<std::vector<std::string>> StoredPages(const std::string& path) {
  std::vector<std::vector<std::string>> pages;
  for (int page = 0; page < fixture::CountDirectories(path); ++page) {
    pages.push_back(fixture::ReadRawChunks(path, page));
  }
  return pages;
}

// pages bilevel pages at 200 dpi whose data do not compress well, seeded from seed.
std::vector<fixture::PageSpec> NoisyPages(int pages, uint32_t width, uint32_t seed) {
  std::vector<fixture::PageSpec> layouts;
  for (int page = 0; page < pages; ++page) {
    fixture::PageSpec layout = fixture::BilevelPage(width, 64, 200);
    layout.pattern = fixture::Pattern::kNoise;
    layout.seed = seed + static_cast<uint32_t>(page);
    layouts.push_back(layout);
  }
  return layouts;
}

mode_t CreationMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

// Eight runs of different three-page documents into one result path at once: every run
// succeeds with its own three Result lines, and the file left is whole and equal, page for
// page, to the result of one of them run alone.
TEST(ResultIntegrity, RunsSideBySideIntoOneResultLeaveOneWholeResult) {
  constexpr int kRuns = 8;
  testenv::TempDir inputs, alone, results, tmp;
  std::vector<std::string> docs;
  std::vector<std::vector<std::vector<std::string>>> expected;
  for (int k = 0; k < kRuns; ++k) {
    docs.push_back(inputs.File("in" + std::to_string(k) + ".tif"));
    std::vector<fixture::PageSpec> pages;
    for (int page = 0; page < 3; ++page) {
      pages.push_back(
          multipage::Bilevel200(40 + 4 * k + page, static_cast<uint32_t>(k * 3 + page)));
    }
    ASSERT_TRUE(fixture::WriteTiff(docs.back(), pages));
    const std::string reference = alone.File("out" + std::to_string(k) + ".tif");
    ASSERT_EQ(testenv::RunProgram(multipage::Args(docs.back(), reference)).exitCode, 0);
    expected.push_back(StoredPages(reference));
    ASSERT_EQ(expected.back().size(), 3u);
  }

  const std::string out = results.File("out.tif");
  std::vector<std::unique_ptr<testenv::LiveRun>> runs;
  for (int k = 0; k < kRuns; ++k) {
    runs.push_back(std::make_unique<testenv::LiveRun>(
        multipage::Args(docs[k], out), std::map<std::string, std::string>{{"TMPDIR", tmp.path()}}));
  }
  for (auto& run : runs) {
    run->Finish();
    EXPECT_EQ(run->exitStatus(), 0) << run->log();
    EXPECT_EQ(testenv::CountLinesStartingWith(run->log(), "Result: "), 3) << run->log();
  }

  const std::vector<std::vector<std::string>> left = StoredPages(out);
  int matches = 0;
  for (const auto& pages : expected) matches += pages == left ? 1 : 0;
  EXPECT_EQ(matches, 1) << "the result is not one run's result, page for page";
  EXPECT_EQ(results.List(), std::vector<std::string>{"out.tif"});
  EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
}

// An input cut short while the run reads it: a read error, reported like any unreadable page,
// and a failed run that leaves no result, never a crash.
TEST(ResultIntegrity, InputTruncatedWhileReadFailsWithAReason) {
  testenv::TempDir inputs, results, tmp;
  const std::string in = inputs.File("in.tif");
  ASSERT_TRUE(fixture::WriteTiff(in, NoisyPages(30, 256, 1)));
  const std::string out = results.File("out.tif");
  testenv::LiveRun run(multipage::Args(in, out), {{"TMPDIR", tmp.path()}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForLine("Result: ", 5)) << run.log();
  run.Hold();
  // Cut to its first few pages' bytes: the pages the run reads next lie wholly beyond the end.
  ASSERT_EQ(::truncate(in.c_str(), 4096), 0);
  run.Finish();

  EXPECT_EQ(run.endSignal(), 0) << run.log();
  EXPECT_NE(run.exitStatus(), 0);
  EXPECT_NE(run.log().find("Error in module "), std::string::npos) << run.log();
  EXPECT_FALSE(fixture::FileExists(out));
  EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
}

// A result folder that fills in the middle of a document: the log gives the system's words
// after the Result lines of the pages that fitted, and the failed run leaves nothing: no
// result, no temporary file. One page at a time, the page that no longer fits fails in its
// append to the result.
TEST(ResultIntegrity, ResultFolderThatFillsSaysSoAndKeepsWhatFits) {
  const struct {
    const char* name;
    const char* pagesAtOnce;
  } cases[] = {{"one page at a time", "1"}, {"pages at once", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir inputs, results, tmp;
    testenv::SmallFileSystem disk(results.path(), 1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.reason();
    ASSERT_TRUE(disk.LeaveFree("filler", 40 * 1024));
    const std::string in = inputs.File("in.tif");
    ASSERT_TRUE(fixture::WriteTiff(in, NoisyPages(30, 128, 7)));
    const std::string out = results.File("out.tif");

    const testenv::RunResult run =
        testenv::RunProgram(multipage::Args(in, out), "",
                            {{"TMPDIR", tmp.path()}, {"MAGICK_THREAD_LIMIT", c.pagesAtOnce}});

    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
    const int pages = testenv::CountLinesStartingWith(run.out, "Result: ");
    EXPECT_GT(pages, 0) << run.out;
    EXPECT_LT(pages, 30) << run.out;
    EXPECT_EQ(results.List(), (std::vector<std::string>{"filler"}));
    EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
  }
}

// Split mode into a folder that fills: it stops at the first page that does not fit, says why
// in the system's words, and leaves the pages written before it whole and nothing else: no
// partial, empty or temporary file.
TEST(ResultIntegrity, SplitIntoAFolderThatFillsStopsAtTheFirstPageThatDoesNotFit) {
  testenv::TempDir inputs, results, tmp;
  testenv::SmallFileSystem disk(results.path(), 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.reason();
  ASSERT_TRUE(disk.LeaveFree("filler", 24 * 1024));
  const std::string in = inputs.File("in.tif");
  ASSERT_TRUE(fixture::WriteTiff(in, NoisyPages(30, 256, 3)));

  const testenv::RunResult run = testenv::RunProgram({in, results.File("page%d.tif"), "split_tiff"},
                                                     "", {{"TMPDIR", tmp.path()}});

  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("No space left on device"), std::string::npos) << run.out;
  std::vector<std::string> names = results.List();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "filler");
  names.erase(names.begin());
  EXPECT_GT(names.size(), 0u);
  EXPECT_LT(names.size(), 30u);
  std::vector<std::string> written;
  for (size_t page = 0; page < names.size(); ++page) {
    written.push_back("page" + std::to_string(page) + ".tif");
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(names, written);
  for (size_t page = 0; page < names.size(); ++page) {
    const std::string file = results.File("page" + std::to_string(page) + ".tif");
    EXPECT_EQ(fixture::CountDirectories(file), 1) << file;
    EXPECT_EQ(fixture::ReadRawChunks(file, 0), fixture::ReadRawChunks(in, static_cast<int>(page)))
        << file;
  }
  EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
}

// A link planted at a page file's name is replaced by the page, as conversion mode replaces
// one at the result path; the file it points to is never written.
TEST(ResultIntegrity, SplitReplacesALinkAtAPageNameAndNeverWritesThroughIt) {
  testenv::TempDir inputs, results, elsewhere;
  const std::string in = inputs.File("in.tif");
  ASSERT_TRUE(fixture::WriteTiff(in, NoisyPages(3, 64, 5)));
  const std::string victim = elsewhere.File("precious.txt");
  ASSERT_TRUE(fixture::WriteFileBytes(victim, "not a page\n"));
  ASSERT_EQ(::symlink(victim.c_str(), results.File("page1.tif").c_str()), 0);

  const testenv::RunResult run =
      testenv::RunProgram({in, results.File("page%d.tif"), "split_tiff"});

  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(fixture::ReadFileBytes(victim), "not a page\n");
  EXPECT_EQ(results.List(), (std::vector<std::string>{"page0.tif", "page1.tif", "page2.tif"}));
  for (int page = 0; page < 3; ++page) {
    const std::string file = results.File("page" + std::to_string(page) + ".tif");
    EXPECT_TRUE(S_ISREG(ModeOf(file))) << file;
    EXPECT_EQ(ModeOf(file) & 0777, CreationMode()) << file;
    EXPECT_EQ(fixture::ReadRawChunks(file, 0), fixture::ReadRawChunks(in, page)) << file;
  }
}
