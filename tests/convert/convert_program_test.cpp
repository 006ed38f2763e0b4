// Page conversion through the program: a layout that cannot be read faithfully, and libtiff's
// messages still reaching the log after ImageMagick has read and written TIFF pages. The whole
// logs of its main paths are golden logs (driver/golden_logs_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/layout_fixture.h"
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
