// Page splitting over the real-world corpus: lossless for every file libtiff reads cleanly,
// and safe on the damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "core/job_settings.h"
#include "core/tiff_handlers.h"
#include "multipage/page_check.h"
#include "multipage/split_tiff.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

bool IsTiffName(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return extension == ".tif" || extension == ".tiff";
}

// True when libtiff reads every directory and every raw strip or tile of the file without
// reporting an error; counts the directories.
bool ReadsCleanly(const std::string& path, int& directories) {
  ResetJobState();
  InstallTiffHandlers();
  testenv::CaptureOutput quiet;
  directories = fixture::CountDirectories(path);
  bool chunksRead = directories > 0;
  for (int d = 0; d < directories; ++d) {
    for (const std::string& chunk : fixture::ReadRawChunks(path, d)) chunksRead &= !chunk.empty();
  }
  return chunksRead && nExitCode == 0;
}

std::string PageName(int k) { return "page_" + std::to_string(k) + ".tif"; }

// The names of pages 0..count-1 as a sorted folder listing shows them (page_10 before page_2).
std::vector<std::string> PageNames(int count) {
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) names.push_back(PageName(k));
  std::sort(names.begin(), names.end());
  return names;
}

// Splits the file into a fresh folder with the program's handlers installed.
struct SplitRun {
  testenv::TempDir dir;
  std::string err;
  int32_t exitCode = 0;

  explicit SplitRun(const std::string& input) {
    ResetJobState();
    InstallTiffHandlers();
    testenv::CaptureOutput capture;
    SplitTiff(input, dir.File("page_%d.tif"));
    err = capture.Stderr();
    exitCode = nExitCode;
  }
};

TEST(CorpusSplit, EveryCleanFileSplitsLosslessly) {
  int cleanFiles = 0;
  for (const std::string& name : testenv::CorpusFiles()) {
    if (!IsTiffName(name)) continue;
    const std::string input = testenv::CorpusDir() + "/" + name;
    int pages = 0;
    if (!ReadsCleanly(input, pages)) continue;
    SCOPED_TRACE(name);
    ++cleanFiles;
    SplitRun run(input);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.dir.List(), PageNames(pages));
    for (int k = 0; k < pages; ++k) {
      SCOPED_TRACE("page " + std::to_string(k));
      EXPECT_EQ(fixture::CountDirectories(run.dir.File(PageName(k))), 1);
      pagecheck::ExpectSamePage(input, k, run.dir.File(PageName(k)), 0);
    }
  }
  // The corpus holds well over forty such files; a much smaller number means the filter or
  // the corpus went wrong, and the test would prove little.
  EXPECT_GE(cleanFiles, 35);
  std::cout << cleanFiles << " clean corpus files split\n";
}

// Damaged inputs: the split must end (no crash, no endless loop), write every page before the fault
// completely, and end with exit code 1 whenever it stopped short.
TEST(CorpusSplit, FilesThatCannotBeCopiedKeepThePagesBeforeTheFault) {
  struct {
    const char* name;
    int completePages;    // page files 0..n-1 that must be lossless copies
    bool incompletePage;  // page n failed part way: its file is removed, none is left
    int32_t exitCode;
  } const cases[] = {
      {"ifd-loop-2-to-first.tif", 2, false, 0},
      {"next-ifd-offset-past-eof.tif", 1, false, 1},
      {"truncated-jpeg-strips-past-eof.tif", 0, true, 1},
      {"header-wrong-byte-order.tif", 0, false, 1},
      {"missing-stripoffsets.tif", 0, false, 1},
      {"ifd-unreadable-88b.tif", 0, false, 1},
      {"bigtiff-header-only-16b.tif", 0, false, 1},
      {"zero-dimensions-0x0.tiff", 0, false, 1},
      {"empty-0-bytes.tif", 0, false, 1},
      {"not-a-tiff-png.tif", 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = testenv::CorpusDir() + "/" + c.name;
    SplitRun run(input);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.dir.List(), PageNames(c.completePages));
    for (int k = 0; k < c.completePages; ++k) {
      pagecheck::ExpectSamePage(input, k, run.dir.File(PageName(k)), 0);
    }
    if (c.incompletePage) {
      EXPECT_FALSE(fixture::FileExists(run.dir.File(PageName(c.completePages))));
    }
  }
}

}  // namespace
