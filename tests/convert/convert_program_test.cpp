// Page conversion through the program: a layout that cannot be read faithfully, pages decoded
// with libtiff within ImageMagick's memory limit, and libtiff's messages still reaching the
// log after ImageMagick has read and written TIFF pages. The whole
// logs of its main paths are golden logs (driver/golden_logs_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/layout_fixture.h"
#include "support/picture_judge.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

// A layout ImageMagick misreads and libtiff's decode here does not cover (signed samples of an
// RGB page) ends the run with the reason instead of a wrong picture and status 0.
TEST(ConvertProgram, ASignedColourPageFailsWithItsReason) {
  testenv::TempDir dir;
  layout::Layout page;
  page.photometric = PHOTOMETRIC_RGB;
  page.sampleFormat = SAMPLEFORMAT_INT;
  std::string error;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("in.tif"), {page}, false, 150, &error)) << error;

  const testenv::RunResult run =
      testenv::RunProgram({"in.tif", "out.tif", "x", "x", "2", "300"}, dir.path());

  // The page loop converts the page from a file of its own, which the line names.
  EXPECT_NE(run.out.find("\nCaught exception: the page's layout cannot be read faithfully "
                         "(signed samples other than one grey sample of 8, 16 or 32 bits): "
                         "`out.tif.InputSinglePage.tif'\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("\nResult: "), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"in.tif"});
}

// A 2-bit min-is-white grey page (a layout ImageMagick misreads, decoded with libtiff) keeps
// the decode's buffers within ImageMagick's memory limit, as the library keeps its pixel cache:
// stored top-down in strips the page is decoded a band of rows at a time, as many as the limit
// leaves room for; stored bottom-up, or in tiles, it goes through libtiff's RGBA interface a
// band of whole strips or tiles at a time. A limit that does not hold one row (one strip)
// refuses the page with the reason, exit 1 and no result; without a limit, or with one that
// holds a band, the picture is the input's, band after band.
struct MemoryLimitRow {
  const char* name;
  uint16_t orientation;
  uint32_t rowsPerStrip;    // 0: tiles of 16 by 16 pixels
  const char* limit;        // MAGICK_MEMORY_LIMIT; null: none
  const char* refusedLine;  // the line of a refusal; null: converted
};

class DecodeMemoryLimit : public ::testing::TestWithParam<MemoryLimitRow> {};

TEST_P(DecodeMemoryLimit, HoldsOrRefusesThePage) {
  const MemoryLimitRow& row = GetParam();
  testenv::TempDir dir;
  layout::Layout page;
  page.width = 400;
  page.height = 300;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.bitsPerSample = 2;
  page.rowsPerStrip = row.rowsPerStrip;
  page.tiled = row.rowsPerStrip == 0;
  page.compression = COMPRESSION_LZW;  // libtiff would cut one uncompressed strip into several
  page.orientation = row.orientation;
  std::string error;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("in.tif"), {page}, false, 150, &error)) << error;
  std::map<std::string, std::string> env;
  if (row.limit != nullptr) env["MAGICK_MEMORY_LIMIT"] = row.limit;

  const testenv::RunResult run =
      testenv::RunProgram({"in.tif", "out.tif", "x", "x", "1", "300"}, dir.path(), env);

  if (row.refusedLine != nullptr) {
    EXPECT_NE(run.out.find(std::string("\n") + row.refusedLine + "\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\nResult: "), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.tif"});
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<layout::Picture> stored;
  ASSERT_TRUE(layout::PicturesOf(dir.File("in.tif"), &stored, &error)) << error;
  const std::vector<layout::Picture> shown = judge::ViewedPictures(dir.File("out.tif"));
  ASSERT_EQ(shown.size(), 1u);
  const layout::Picture reference = judge::Resampled(layout::Viewed(stored[0]), 800, 600);
  judge::ExpectLike(reference, shown[0], judge::Promised("1", false, judge::ClassOf(stored[0])),
                    row.name);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DecodeMemoryLimit,
    ::testing::Values(
        MemoryLimitRow{"TopDownWithoutLimit", ORIENTATION_TOPLEFT, 300, nullptr, nullptr},
        MemoryLimitRow{"TopDownInBands", ORIENTATION_TOPLEFT, 300, "64KiB", nullptr},
        // One row of 400 pixels and the 100 bytes of a stored row.
        MemoryLimitRow{"TopDownBeyondLimit", ORIENTATION_TOPLEFT, 300, "256",
                       "Caught exception: memory allocation failed (decoding the page takes 500 "
                       "bytes, more than the memory limit of 256 bytes leaves): "
                       "`out.tif.InputSinglePage.tif'"},
        MemoryLimitRow{"BottomUpWithoutLimit", ORIENTATION_BOTLEFT, 300, nullptr, nullptr},
        MemoryLimitRow{"BottomUpInBandsOfStrips", ORIENTATION_BOTLEFT, 16, "64KiB", nullptr},
        MemoryLimitRow{"TiledInBandsOfTiles", ORIENTATION_TOPLEFT, 0, "64KiB", nullptr},
        // The strip as 300 rows of 400 RGBA pixels and of 100 stored bytes.
        MemoryLimitRow{"BottomUpBeyondLimit", ORIENTATION_BOTLEFT, 300, "64KiB",
                       "Caught exception: memory allocation failed (decoding the page takes "
                       "510000 bytes, more than the memory limit of 65536 bytes leaves): "
                       "`out.tif.InputSinglePage.tif'"}),
    [](const ::testing::TestParamInfo<MemoryLimitRow>& row) { return row.param.name; });

// Renames tag 257 (ImageLength) of the directory index of a little-endian classic TIFF to an
// unknown tag: reading that directory then gives libtiff warnings and an error.
bool BreakImageLength(const std::string& path, int index) {
  std::string bytes = fixture::ReadFileBytes(path);
  const size_t at = fixture::FindEntry(bytes, index, TIFFTAG_IMAGELENGTH);
  if (at == std::string::npos) return false;
  bytes[at] = static_cast<char>(0xe8);  // 65000
  bytes[at + 1] = static_cast<char>(0xfd);
  return fixture::WriteFileBytes(path, bytes);
}

// ImageMagick's TIFF support installs libtiff handlers of its own; once it has read and
// written pages, a warning and an error of a plain libtiff call must still reach the log
// (and not end the process). The third page is only read after two pages were converted.
TEST(ConvertProgram, LibtiffMessagesReachTheLogAfterConversions) {
  testenv::TempDir dir;
  const std::string input = dir.File("three.tif");
  ASSERT_TRUE(
      fixture::WriteTiff(input, {fixture::GreyPage(40, 40, 200), fixture::GreyPage(40, 40, 200),
                                 fixture::GreyPage(40, 40, 200)}));
  ASSERT_TRUE(BreakImageLength(input, 2));

  const testenv::RunResult run =
      testenv::RunProgram({"three.tif", "out.tif", "x", "x", "1", "300"}, dir.path());

  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const size_t lastResult = run.out.rfind("\nResult: ");
  ASSERT_NE(lastResult, std::string::npos) << run.out;
  ASSERT_NE(run.out.find("\nResult: "), lastResult) << "two pages converted\n" << run.out;
  const std::string after = run.out.substr(lastResult);
  EXPECT_NE(after.find("\nWarning in module TIFFReadDirectory; Unknown field with tag 65000"),
            std::string::npos)
      << run.out;
  EXPECT_NE(after.find("\nError in module TIFFReadDirectory; "), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fixture::FileExists(dir.File("out.tif")));  // the failed run leaves no result
}

}  // namespace
