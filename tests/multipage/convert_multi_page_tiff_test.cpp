// The page-by-page driver: the page loop, its failures, and its fallback to the splitter.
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

// The typical run: three pages at 200 dpi become three Group 4 pages at 300 dpi in order, and a
// single page is written directly; no temporary file or folder survives the run.
TEST(ConvertMultiPageTiff, ConvertsEveryPageInOrderAndLeavesNothingBehind) {
  const struct {
    const char* name;
    std::vector<uint32_t> widths;
  } cases[] = {{"three pages", {40, 44, 48}}, {"single page", {40}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir work;
    testenv::TempDir tmp;
    const std::string in = work.File("in.tif");
    const std::string out = work.File("out.tif");
    std::vector<fixture::PageSpec> pages;
    for (uint32_t w : c.widths) pages.push_back(multipage::Bilevel200(w, w));
    ASSERT_TRUE(fixture::WriteTiff(in, pages));

    // No splitter library is reachable: a fallback would show in the log and the exit code.
    const testenv::RunResult run = testenv::RunProgram(Args(in, out), "", Env(tmp.path(), ""));

    const bool multi = c.widths.size() > 1;
    std::string expected = testenv::SettingsLog(in, out, "0", 300) + "sInputExt: .tif\n" +
                           multipage::CheckPageLog(in, 1, 40);
    if (multi) expected += multipage::CheckPageLog(in, 2, 44);
    expected += "\n";
    for (uint32_t w : c.widths) {
      std::string page = multipage::BilevelPageLog(static_cast<int>(w));
      if (!multi)
        page = testenv::ReplaceAll(page, "Writing multiple pages...", "Writing single page...");
      expected += page;
    }
    expected += "\n";
    EXPECT_EQ(MaskFileSizes(run.out), expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);

    const std::vector<multipage::PageInfo> result = ReadPages(out);
    std::vector<uint32_t> expectedWidths;
    for (uint32_t w : c.widths) expectedWidths.push_back(w * 3 / 2);
    EXPECT_EQ(Widths(result), expectedWidths);
    for (const multipage::PageInfo& page : result) {
      EXPECT_EQ(page.height, 75u);
      EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
      EXPECT_EQ(page.xResolution, 300);
      EXPECT_EQ(page.yResolution, 300);
    }
    EXPECT_EQ(work.List(), (std::vector<std::string>{"in.tif", "out.tif"}));
    EXPECT_TRUE(tmp.List().empty());
  }
}

TEST(ConvertMultiPageTiff, MixedCompressionsAndColourModesAreUpsampledToColourJpeg) {
  testenv::TempDir work;
  testenv::TempDir tmp;
  const std::string in = work.File("in.tif");
  const std::string out = work.File("out.tif");
  ASSERT_TRUE(fixture::WriteTiff(
      in, {multipage::Bilevel200(40), fixture::GreyPage(40, 50, 200, COMPRESSION_LZW),
           fixture::RgbPage(40, 50, 200, COMPRESSION_PACKBITS)}));

  const testenv::RunResult run =
      testenv::RunProgram(Args(in, out, "2", 1), "", Env(tmp.path(), ""));

  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("Trying to split with Orvel"), std::string::npos) << run.out;
  const std::vector<multipage::PageInfo> result = ReadPages(out);
  ASSERT_EQ(result.size(), 3u);
  for (const multipage::PageInfo& page : result) {
    EXPECT_EQ(page.width, 60u);
    EXPECT_EQ(page.compression, COMPRESSION_JPEG);
    EXPECT_EQ(page.samples, 3);
    EXPECT_EQ(page.bits, 8);
    EXPECT_EQ(page.xResolution, 300);
  }
  EXPECT_EQ(work.List(), (std::vector<std::string>{"in.tif", "out.tif"}));
}

// libtiff fails to reach page 2 while the check reads the input: the loop extracts page 1,
// sees the error before converting it, and hands the whole input to the splitter.
TEST(ConvertMultiPageTiff, ErrorDuringTheCheckFallsBackAtTheFirstPage) {
  testenv::TempDir work;
  testenv::TempDir tmp;
  const std::string in = work.File("in.tif");
  const std::string out = work.File("out.tif");
  const std::string calls = work.File("calls");
  ASSERT_TRUE(fixture::WriteTiff(in, {multipage::Bilevel200(40)}));
  std::string bytes = fixture::ReadFileBytes(in);
  WriteLe32(bytes, FirstPageField(bytes, 0), static_cast<uint32_t>(bytes.size() + 4096));
  ASSERT_TRUE(fixture::WriteFileBytes(in, bytes));

  const testenv::RunResult run = testenv::RunProgram(
      Args(in, out), "", Env(tmp.path(), PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_CALLS", calls}}));

  // The error line comes from the check; the splitter's page then converts cleanly, and a
  // successful split clears the error.
  const std::string tail = MaskFileSizes(From(run.out, "Error in module "));
  const std::string afterError = From(tail, "\n\nTrying to split with Orvel\n");
  EXPECT_FALSE(tail.empty()) << run.out;
  EXPECT_EQ(afterError,
            "\n\nTrying to split with Orvel\nPage_001.tif" + multipage::BilevelPageLog(40) + "\n")
      << run.out;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Widths(ReadPages(out)), (std::vector<uint32_t>{60}));
  EXPECT_EQ(work.List(), (std::vector<std::string>{"calls", "in.tif", "out.tif"}));
  EXPECT_TRUE(tmp.List().empty());
}

// Page 2 of 3 cannot be decoded: its conversion fails, so the loop falls back at page 3. The
// split's pages replace the result, so no page is in it twice, and the page that fails again
// keeps the run failed.
TEST(ConvertMultiPageTiff, UndecodablePageFallsBackWithoutDuplicatingPagesAndFailsTheRun) {
  testenv::TempDir work;
  testenv::TempDir tmp;
  const std::string in = work.File("in.tif");
  const std::string out = work.File("out.tif");
  ASSERT_TRUE(fixture::WriteTiff(
      in, {multipage::Bilevel200(40), multipage::Bilevel200(44), multipage::Bilevel200(48)}));
  ASSERT_TRUE(multipage::SpoilPageData(in, 1));

  const testenv::RunResult run =
      testenv::RunProgram(Args(in, out), "", Env(tmp.path(), PLEXAR_DOUBLE_DIR));

  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("\nTrying to split with Orvel\n"), std::string::npos) << run.out;
  std::vector<uint32_t> widths = Widths(ReadPages(out));
  std::sort(widths.begin(), widths.end());
  EXPECT_TRUE(std::adjacent_find(widths.begin(), widths.end()) == widths.end())
      << ::testing::PrintToString(widths);
  EXPECT_TRUE(std::count(widths.begin(), widths.end(), 60u) == 1 &&
              std::count(widths.begin(), widths.end(), 72u) == 1)
      << ::testing::PrintToString(widths);
  EXPECT_EQ(work.List(), (std::vector<std::string>{"in.tif", "out.tif"}));
  EXPECT_TRUE(tmp.List().empty());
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

// Page 2 of 3 cannot be decoded: libtiff reports it while the page is converted, so the loop
// falls back at page 3 with pages 1 and 2 in the result. The result is replaced only once the
// splitter has page files to convert: a splitter that cannot run leaves the loop's pages in
// place and fails the run; one that splits cleanly (here it reads a copy without the damage,
// as a library that repairs the page would) gives each page once.
TEST(ConvertMultiPageTiff, FallbackReplacesTheResultOnlyWhenTheSplitterHasPages) {
  const struct {
    const char* name;
    std::string libraryDir;
    std::vector<std::string> splitterBlocks;  // after "Trying to split with Orvel", any order
    std::vector<uint32_t> widths;             // sorted
    int exitCode;
  } cases[] = {
      {"no library",
       "",
       {"Could not load the dynamic library Plexar.dll126\n"
        "Could not locate the function.Found issue with Orvel 127\n"
        "Orvel Splitting failed with error :1"},
       {60, 66},
       1},
      {"working library",
       PLEXAR_DOUBLE_DIR,
       {"Page_001.tif" + multipage::BilevelPageLog(40),
        "Page_002.tif" + multipage::BilevelPageLog(44),
        "Page_003.tif" + multipage::BilevelPageLog(48)},
       {60, 66, 72},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir work;
    testenv::TempDir tmp;
    const std::string clean = work.File("clean.tif");
    const std::string in = work.File("in.tif");
    const std::string out = work.File("out.tif");
    ASSERT_TRUE(multipage::WriteThreePagesAndSpoiledCopy(clean, in));

    const testenv::RunResult run = testenv::RunProgram(
        Args(in, out), "", Env(tmp.path(), c.libraryDir, {{"PLEXAR_DOUBLE_SOURCE", clean}}));

    const std::string before =
        testenv::SettingsLog(in, out, "0", 300) + "sInputExt: .tif\n" +
        multipage::CheckPageLog(in, 1, 40) + multipage::CheckPageLog(in, 2, 44) + "\n" +
        multipage::BilevelPageLog(40) + multipage::SpoiledBilevelPageLog(44) +
        "Trying to split with Orvel\n";
    const std::string log = MaskFileSizes(run.out);
    EXPECT_TRUE(multipage::MatchesWithBlocksInSomeOrder(log, before, c.splitterBlocks, "\n"))
        << log;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, c.exitCode);
    std::vector<uint32_t> widths = Widths(ReadPages(out));
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(work.List(), (std::vector<std::string>{"clean.tif", "in.tif", "out.tif"}));
    EXPECT_TRUE(tmp.List().empty());
  }
}

// A page whose byte count is beyond the file's size cannot be extracted: the run fails with
// the reason in libtiff's form, and no page file is left.
TEST(ConvertMultiPageTiff, APageThatCannotBeExtractedSaysWhy) {
  testenv::TempDir work;
  testenv::TempDir tmp;
  const std::string in = work.File("in.tif");
  const std::string out = work.File("out.tif");
  ASSERT_TRUE(fixture::WriteTiff(in, {multipage::Bilevel200(40), multipage::Bilevel200(44)}));
  const uint64_t fileSize = fixture::ReadFileBytes(in).size();
  ASSERT_TRUE(pagecheck::PatchTagArray(in, 0, TIFFTAG_STRIPBYTECOUNTS, 0, fileSize + 1));

  const testenv::RunResult run = testenv::RunProgram(Args(in, out), "", Env(tmp.path(), ""));

  EXPECT_EQ(run.out, testenv::SettingsLog(in, out, "0", 300) + "sInputExt: .tif\n" +
                         multipage::CheckPageLog(in, 1, 40) + multipage::CheckPageLog(in, 2, 44) +
                         "\nError in module " + in + "; Strip 0 is stored as " +
                         std::to_string(fileSize + 1) + " bytes, more than the file's " +
                         std::to_string(fileSize) + "\n\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(work.List(), std::vector<std::string>{"in.tif"});
  EXPECT_TRUE(tmp.List().empty());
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
