// The page-by-page driver: the page loop, its failures, and its fallback to the splitter. The
// whole logs of its main paths are golden logs (driver/golden_logs_test.cpp).
#include "multipage/convert_multi_page_tiff.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/job_settings.h"
#include "core/tiff_handlers.h"
#include "imaging/memory_policy.h"
#include "multipage/multipage_run.h"
#include "multipage/page_check.h"
#include "support/linked_imaging.h"

namespace {

using multipage::Args;
using multipage::Env;
using multipage::MaskFileSizes;
using multipage::ReadPages;
using multipage::Widths;

using fixture::WriteLe32;

// The position, in a little-endian classic TIFF, of the value field of the first page's entry
// for tag, or of the first page's link to the next page when tag is 0.
size_t FirstPageField(const std::string& bytes, uint16_t tag) {
  EXPECT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
  if (tag == 0) {
    const size_t ifd = fixture::DirectoryOffset(bytes, 0);
    return ifd + 2 + 12 * fixture::ReadLe16(bytes, ifd);
  }
  const size_t entry = fixture::FindEntry(bytes, 0, tag);
  EXPECT_NE(entry, std::string::npos) << "tag not in the first page";
  return entry + 8;
}

// Lines of the log from the first that starts with prefix (empty when none does).
std::string From(const std::string& log, const std::string& prefix) {
  const size_t at = log.find(prefix);
  return at == std::string::npos ? std::string() : log.substr(at);
}

}  // namespace

TEST(ConvertMultiPageTiff, MixedCompressionsAndColourModesAreUpsampledToColourJpeg) {
  const multipage::Document d;
  ASSERT_TRUE(fixture::WriteTiff(
      d.in, {multipage::Bilevel200(40), fixture::GreyPage(40, 50, 200, COMPRESSION_LZW),
             fixture::RgbPage(40, 50, 200, COMPRESSION_PACKBITS)}));

  const testenv::RunResult run = testenv::RunIn(d, Args(d.in, d.out, "2", 1));

  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("Trying to split with Orvel"), std::string::npos) << run.out;
  const std::vector<multipage::PageInfo> result = ReadPages(d.out);
  ASSERT_EQ(result.size(), 3u);
  for (const multipage::PageInfo& page : result) {
    EXPECT_EQ(page.width, 60u);
    EXPECT_EQ(page.compression, COMPRESSION_JPEG);
    EXPECT_EQ(page.samples, 3);
    EXPECT_EQ(page.bits, 8);
    EXPECT_EQ(page.xResolution, 300);
  }
  EXPECT_EQ(d.work.List(), (std::vector<std::string>{"in.tif", "out.tif"}));
}

// libtiff fails to reach page 2 while the check reads the input: the loop extracts page 1,
// sees the error before converting it, and hands the whole input to the splitter.
TEST(ConvertMultiPageTiff, ErrorDuringTheCheckFallsBackAtTheFirstPage) {
  const multipage::Document d;
  ASSERT_TRUE(fixture::WriteTiff(d.in, {multipage::Bilevel200(40)}));
  std::string bytes = fixture::ReadFileBytes(d.in);
  WriteLe32(bytes, FirstPageField(bytes, 0), static_cast<uint32_t>(bytes.size() + 4096));
  ASSERT_TRUE(fixture::WriteFileBytes(d.in, bytes));

  const testenv::RunResult run =
      testenv::RunIn(d, Args(d.in, d.out),
                     Env(PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_CALLS", d.work.File("calls")}}));

  // The error line comes from the check; the splitter's page then converts cleanly, and a
  // successful split clears the error.
  const std::string tail = MaskFileSizes(From(run.out, "Error in module "));
  const std::string afterError = From(tail, "\n\nTrying to split with Orvel\n");
  EXPECT_FALSE(tail.empty()) << run.out;
  EXPECT_EQ(afterError,
            "\n\nTrying to split with Orvel\nPage_001.tif" + multipage::BilevelPageLog(40) + "\n")
      << run.out;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Widths(ReadPages(d.out)), (std::vector<uint32_t>{60}));
  EXPECT_EQ(d.work.List(), (std::vector<std::string>{"calls", "in.tif", "out.tif"}));
  EXPECT_TRUE(d.tmp.List().empty());
}

// Page 2 of 3 cannot be decoded: its conversion fails, so the loop falls back at page 3. The
// page fails again in the split, which keeps the run failed, and a failed run leaves nothing
// at the result path (that the split's pages replace the loop's is seen where the split
// succeeds: the golden log FallbackSplitReplacesTheResult).
TEST(ConvertMultiPageTiff, UndecodablePageFallsBackAndFailsTheRunLeavingNoResult) {
  const multipage::Document d;
  ASSERT_TRUE(fixture::WriteTiff(
      d.in, {multipage::Bilevel200(40), multipage::Bilevel200(44), multipage::Bilevel200(48)}));
  ASSERT_TRUE(multipage::SpoilPageData(d.in, 1));

  const testenv::RunResult run = testenv::RunIn(d, Args(d.in, d.out), Env(PLEXAR_DOUBLE_DIR));

  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("\nTrying to split with Orvel\n"), std::string::npos) << run.out;
  EXPECT_EQ(d.work.List(), (std::vector<std::string>{"in.tif"}));
  EXPECT_TRUE(d.tmp.List().empty());
}

// The loop's own failures return -1 or -2, mark the run failed, and leave no page file.
TEST(ConvertMultiPageTiff, LoopFailuresReturnTheirCodeAndMarkTheRunFailed) {
  testenv::TempDir work;
  const std::string good = work.File("good.tif");
  const std::string unreadable = work.File("unreadable.tif");
  ASSERT_TRUE(fixture::WriteTiff(good, {fixture::GreyPage(40, 50, 200)}));
  std::string bytes = fixture::ReadFileBytes(good);
  // The page's only strip now starts far past the end of the file.
  WriteLe32(bytes, FirstPageField(bytes, TIFFTAG_STRIPOFFSETS), 0x7ffff000u);
  ASSERT_TRUE(fixture::WriteFileBytes(unreadable, bytes));

  const struct {
    const char* name;
    std::string input;
    std::string result;
    int code;
  } cases[] = {
      {"page file cannot be opened", good, work.File("missing/out.tif"), -2},
      {"page cannot be copied", unreadable, work.File("out.tif"), -1},
  };
  InstallTiffHandlers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetJobState();
    int result = 0;
    {
      testenv::CaptureOutput capture;
      result = ConvertMultiPageTiff(c.input, c.result, 2);
    }
    EXPECT_EQ(result, c.code);
    EXPECT_EQ(nExitCode, 1);
    EXPECT_FALSE(fixture::FileExists(c.result + ".InputSinglePage.tif"));
    EXPECT_FALSE(fixture::FileExists(c.result));
  }
  ResetJobState();
}

// A page's pixel memory is kept for the next page or goes back to the system: a document of
// six pages holds no more pixel memory at once (in use and kept) than a document of one of
// its pages, and none in use once it is converted.
TEST(ConvertMultiPageTiff, PixelMemoryStaysFlatFromPageToPage) {
  testenv::TempDir work;
  // Pages whose pixel caches (8 bytes a pixel) take megabytes, so that they are mappings.
  const fixture::PageSpec page = fixture::BilevelPage(640, 800, 200);
  const std::string one = work.File("one.tif");
  const std::string six = work.File("six.tif");
  ASSERT_TRUE(fixture::WriteTiff(one, {page}));
  ASSERT_TRUE(fixture::WriteTiff(six, std::vector<fixture::PageSpec>(6, page)));
  InstallTiffHandlers();
  // The memory measured is this process's: a watcher keeps the pages converted here, one at a
  // time, rather than in worker processes.
  const linked_imaging::InputWatch inProcess([](const std::string&) { return true; });
  const size_t blocksBefore = MappedBlocksInUse().blocks;
  const struct {
    std::string input;
    int pages;
  } documents[] = {{one, 1}, {six, 6}};
  size_t peak[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(documents[i].input);
    ResetJobState();
    gSettings.sRequestedColor = "0";
    gSettings.nRequestedResolution = 300;  // each page is resampled from 200 dpi
    // Each document starts with no spare mappings: the six pages' peak is their own.
    ReleaseSpareBlocks();
    ResetMappedBlockPeak();
    const std::string result = work.File("result" + std::to_string(i) + ".tif");
    {
      testenv::CaptureOutput capture;
      EXPECT_EQ(ConvertMultiPageTiff(documents[i].input, result, 2), 0);
    }
    EXPECT_EQ(nExitCode, 0);
    EXPECT_EQ(fixture::CountDirectories(result), documents[i].pages);
    EXPECT_EQ(MappedBlocksInUse().blocks, blocksBefore);
    peak[i] = MappedBlocksInUse().peakBytes;
  }
  EXPECT_GE(peak[0], size_t{960} * 1200 * 8) << "the resized page was not a mapping";
  // The library's threads may take their buffers in another order from page to page; a
  // quarter more leaves room for that, while a page that kept its memory adds a whole page.
  EXPECT_LE(peak[1], peak[0] + peak[0] / 4);
  ResetJobState();
}
