// Page splitting mode in process: page-file names, lossless pages and failures. Whole runs of
// the program in this mode are golden logs (driver/golden_logs_test.cpp).
#include "multipage/split_tiff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/job_settings.h"
#include "core/tiff_handlers.h"
#include "multipage/multipage_run.h"
#include "multipage/page_check.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using fixture::PageSpec;
using multipage::ThreePages;

TEST(PageFileName, ReplacesOnlyTheLastPercentD) {
  const struct {
    const char* pattern;
    int32_t page;
    const char* name;
  } cases[] = {
      {"scan_%d.tif", 0, "scan_0.tif"},
      {"scan_%d.tif", 1, "scan_1.tif"},
      {"scan_%d.tif", 10, "scan_10.tif"},
      {"dir%d/scan_%d.tif", 2, "dir%d/scan_2.tif"},
      {"scan_%D.tif", 3, "scan_%D.tif"},
      {"scan.tif", 4, "scan.tif"},
      {"%s%n%x_%d.tif", 5, "%s%n%x_5.tif"},
      {"%%d.tif", 6, "%6.tif"},
      {"%d", 123, "123"},
  };
  for (const auto& c : cases) EXPECT_EQ(PageFileName(c.pattern, c.page), c.name) << c.pattern;
}

struct Outcome {
  std::string out;
  std::string err;
  int32_t exitCode = 0;
};

// Runs the mode in process with the program's handlers, as the entry point would.
Outcome Split(const std::string& input, const std::string& result) {
  ResetJobState();
  InstallTiffHandlers();
  testenv::CaptureOutput capture;
  SplitTiff(input, result);
  return {capture.Stdout(), capture.Stderr(), nExitCode};
}

TEST(SplitTiff, WritesEveryPageLosslesslyAndLogsNothing) {
  testenv::TempDir dir;
  const std::string input = dir.File("in.tif");
  ASSERT_TRUE(fixture::WriteTiff(input, ThreePages()));
  const Outcome outcome = Split(input, dir.File("scan_%d.tif"));
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"in.tif", "scan_0.tif", "scan_1.tif", "scan_2.tif"}));
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::string page = dir.File("scan_" + std::to_string(k) + ".tif");
    EXPECT_EQ(fixture::CountDirectories(page), 1);
    pagecheck::ExpectSamePage(input, k, page, 0);
  }
  // Page number and subfile type travel with their page.
  const std::vector<std::string> tags = pagecheck::CopiedTagValues(dir.File("scan_2.tif"), 0);
  EXPECT_NE(std::find(tags.begin(), tags.end(), "297=2,3"), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), "254=2"), tags.end());
}

TEST(SplitTiff, ResultPathWithoutPlaceEndsWithTheLastPage) {
  testenv::TempDir dir;
  const std::string input = dir.File("in.tif");
  ASSERT_TRUE(fixture::WriteTiff(input, ThreePages()));
  EXPECT_EQ(Split(input, dir.File("all.tif")).exitCode, 0);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"all.tif", "in.tif"}));
  EXPECT_EQ(fixture::CountDirectories(dir.File("all.tif")), 1);
  pagecheck::ExpectSamePage(input, 2, dir.File("all.tif"), 0);
}

TEST(SplitTiff, ReplacesOldPageFilesAndLeavesLaterOnesAlone) {
  testenv::TempDir dir;
  const std::string input = dir.File("in.tif");
  ASSERT_TRUE(fixture::WriteTiff(input, {fixture::GreyPage(8, 8, 300)}));
  ASSERT_TRUE(fixture::WriteFileBytes(dir.File("p_0.tif"), "old page zero"));
  ASSERT_TRUE(fixture::WriteFileBytes(dir.File("p_1.tif"), "old page one"));
  EXPECT_EQ(Split(input, dir.File("p_%d.tif")).exitCode, 0);
  pagecheck::ExpectSamePage(input, 0, dir.File("p_0.tif"), 0);
  EXPECT_EQ(fixture::ReadFileBytes(dir.File("p_1.tif")), "old page one");
}

TEST(SplitTiff, StopsWithExitCodeOneWhenAPageFileCannotBeCreated) {
  testenv::TempDir dir;
  const std::string input = dir.File("in.tif");
  ASSERT_TRUE(fixture::WriteTiff(input, ThreePages()));
  // Pages 0 and 1 go into folders that exist; the folder for page 2 does not.
  ASSERT_EQ(::mkdir(dir.File("d0").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.File("d1").c_str(), 0700), 0);
  const Outcome outcome = Split(input, dir.File("d%d/page.tif"));
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.err, "");
  EXPECT_FALSE(fixture::FileExists(dir.File("d2")));
  // The pattern's only "%d" is in the folder name, so each page lands in its own folder.
  for (int k = 0; k < 2; ++k) {
    pagecheck::ExpectSamePage(input, k, dir.File("d" + std::to_string(k) + "/page.tif"), 0);
  }
}

// Page 1 cannot be copied: once because its strip lies past the end of the file (libtiff
// reports the read error), once because its byte count is larger than the whole file (the
// copy refuses it and reports that in libtiff's form). Either way the log says why.
TEST(SplitTiff, StopsWithExitCodeOneWhenAPageCannotBeCopied) {
  const struct {
    const char* name;
    uint16_t tag;
    const char* reason;
  } cases[] = {{"strip past the end", TIFFTAG_STRIPOFFSETS, "Error in module "},
               {"byte count beyond the file", TIFFTAG_STRIPBYTECOUNTS, "; Strip 0 is stored as "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    const std::string input = dir.File("in.tif");
    std::vector<PageSpec> pages = ThreePages();
    pages[1].tileWidth = pages[1].tileLength = 0;  // one strip, whose entry can be damaged
    ASSERT_TRUE(fixture::WriteTiff(input, pages));
    const uint64_t pastEnd = fixture::ReadFileBytes(input).size() + 4096;
    ASSERT_TRUE(pagecheck::PatchTagArray(input, 1, c.tag, 0, pastEnd));

    const Outcome outcome = Split(input, dir.File("scan_%d.tif"));
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("Error in module ", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find(c.reason), std::string::npos) << outcome.out;
    // The failed page leaves no file, so nothing can be taken for a page.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.tif", "scan_0.tif"}));
    pagecheck::ExpectSamePage(input, 0, dir.File("scan_0.tif"), 0);
  }
}

TEST(SplitTiff, WritesNothingWhenTheInputCannotBeOpened) {
  testenv::TempDir dir;
  EXPECT_EQ(Split(dir.File("missing.tif"), dir.File("scan_%d.tif")).exitCode, 1);
  EXPECT_TRUE(dir.List().empty());
}

TEST(SplitTiff, NeverWritesOverTheInput) {
  testenv::TempDir dir;
  const std::string input = dir.File("in_0.tif");
  ASSERT_TRUE(fixture::WriteTiff(input, ThreePages()));
  const std::string before = fixture::ReadFileBytes(input);
  const Outcome outcome = Split(input, dir.File("in_%d.tif"));
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, "The page file would be the input, the split stopped: " + input + "\n");
  EXPECT_EQ(fixture::ReadFileBytes(input), before);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in_0.tif"});
}

}  // namespace
