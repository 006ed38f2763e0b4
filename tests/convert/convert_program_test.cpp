// Page conversion through the program: whole logs of the main paths, and libtiff's messages
// still reaching the log after ImageMagick has read and written TIFF pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "convert/image_inputs.h"
#include "support/layout_fixture.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

std::string FileSize(const std::string& path) {
  return std::to_string(fixture::ReadFileBytes(path).size());
}

TEST(ConvertProgram, ColourJpegTo300Dpi) {
  testenv::TempDir dir;
  inputs::WriteColourJpeg(dir.File("photo.jpg"), 40, 30, 150);

  const testenv::RunResult run =
      testenv::RunProgram({"photo.jpg", "out.tif", "x", "x", "2", "300"}, dir.path());

  const std::string expected =
      testenv::SettingsLog("photo.jpg", "out.tif", "2", 300) +
      "sInputExt: .jpg\n"
      "\n"
      "Input:  Resolution 150x150, resolutionUnits: 1,  Type(ColorMode) 6(Color)\n"
      "Input:  Size 40x30, Density 150x150, Compression 12, Format JPEG, Filesize: " +
      FileSize(dir.File("photo.jpg")) +
      "\n"
      "Resolution: 150, width:40, height:30...\n"
      "Mode: 0 Resizing to 80x60!, Resolution 300 ...\n"
      "Writing single page...\n"
      "Result: Resolution 80x60, Density 300x300, Compression 12,  Type(ColorMode) 6, Format "
      "TIFF, Filesize: " +
      FileSize(dir.File("out.tif")) +
      "\n"
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);

  const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
  EXPECT_EQ(page.width, 80u);
  EXPECT_EQ(page.length, 60u);
  EXPECT_EQ(page.compression, COMPRESSION_JPEG);
  EXPECT_EQ(page.samplesPerPixel, 3);
  EXPECT_EQ(page.xResolution, 300.0f);
  EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"out.tif", "photo.jpg"}));
}

// 118.11 pixels per centimetre is 300 per inch: the page already has the requested
// resolution, and the written page states it in inches. The input lines show what the file
// declares.
TEST(ConvertProgram, PngWithResolutionPerCentimetre) {
  testenv::TempDir dir;
  inputs::WriteColourPngPerCentimetre(dir.File("scan.png"), 30, 20, 118.11);

  const testenv::RunResult run =
      testenv::RunProgram({"scan.png", "out.tif", "x", "x", "2", "300"}, dir.path());

  const std::string expected =
      testenv::SettingsLog("scan.png", "out.tif", "2", 300) +
      "sInputExt: .png\n"
      "\n"
      "Input:  Resolution 118.11x118.11, resolutionUnits: 2,  Type(ColorMode) 6(Color)\n"
      "Input:  Size 30x20, Density 118x118, Compression 20, Format PNG, Filesize: " +
      FileSize(dir.File("scan.png")) +
      "\n"
      "x and y resolution are the same and match the requested resolution. No resizing will be "
      "done.\n"
      "Writing single page...\n"
      "Result: Resolution 30x20, Density 300x300, Compression 12,  Type(ColorMode) 6, Format "
      "TIFF, Filesize: " +
      FileSize(dir.File("out.tif")) +
      "\n"
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);

  const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
  EXPECT_EQ(page.width, 30u);
  EXPECT_EQ(page.xResolution, 300.0f);
  EXPECT_EQ(page.yResolution, 300.0f);
  EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
}

// A 4-bit min-is-white page in mode 0, whole log and page: ImageMagick 6 reads such a page as
// its negative, so it is decoded with libtiff instead. The input line shows the type of the
// pixels as decoded (grey, 2); on the bilevel page the top row runs from black at the left
// (where the picture's ramp starts) to white at the right.
TEST(ConvertProgram, AFourBitMinIsWhitePageIsNotANegative) {
  testenv::TempDir dir;
  layout::Layout page;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.bitsPerSample = 4;
  std::string error;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("in.tif"), {page}, false, 150, &error)) << error;

  const testenv::RunResult run =
      testenv::RunProgram({"in.tif", "out.tif", "x", "x", "0", "300", "1", "50", "0"}, dir.path());

  const std::string expected =
      testenv::SettingsLog("in.tif", "out.tif", "0", 300, 1) +
      "sInputExt: .tif\n"
      "\n"
      "TiffConversionNecessary, Input: in.tif, Page: 1\n"
      "xRes: 150\n"
      "yRes: 150\n"
      "xWidth: 24\n"
      "xLength: 16\n"
      "Resolution: 150, width:24, height:16...\n"
      "nCompression: 1\n"
      "\n"
      "Compression: 1, not 4 (G4)\n"
      "Conversion to G4 is necessary. \n"
      "nPhotoMetric: 0\n"
      "nSamplePerPixel: 1\n"
      "nBitsPerSample: 4\n"
      "\n"
      "Input:  Resolution 150x150, resolutionUnits: 1,  Type(ColorMode) 2(Grey)\n"
      "Input:  Size 24x16, Density 150x150, Compression 16, Format TIFF, Filesize: " +
      FileSize(dir.File("in.tif")) +
      "\n"
      "Resolution: 150, width:24, height:16...\n"
      "Mode: 1 Patching resolution to requested value:300...\n"
      "Writing single page...\n"
      "Result: Resolution 24x16, Density 300x300, Compression 8,  Type(ColorMode) 1, Format "
      "TIFF, Filesize: " +
      FileSize(dir.File("out.tif")) +
      "\n"
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);

  const inputs::DecodedPage pixels = inputs::DecodeTiffPage(dir.File("out.tif"));
  ASSERT_EQ(pixels.width, 24u);
  EXPECT_EQ(TIFFGetR(pixels.At(0, 0)), 0u);
  EXPECT_EQ(TIFFGetR(pixels.At(23, 0)), 255u);
}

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

// A result that cannot be written ends the run with the system's reason, so that a caller
// can tell a missing folder from a file-size limit or a full disk. The file-size limit would
// otherwise end the process by signal, without a word.
TEST(ConvertProgram, AResultThatCannotBeWrittenSaysWhy) {
  const struct {
    const char* name;
    const char* shellLimit;
    const char* result;
    const char* reason;
  } cases[] = {
      {"missing folder", "", "missing/out.tif", "No such file or directory"},
      // 4 blocks of 512 bytes: room for the log, not for the page.
      {"file-size limit", "ulimit -f 4", "out.tif", "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    inputs::WriteColourJpeg(dir.File("photo.jpg"), 200, 150, 300);

    const testenv::RunResult run =
        testenv::RunProgram({"-c", std::string(c.shellLimit) + "\nexec \"$0\" \"$@\"", TIFFNORM_EXE,
                             "photo.jpg", c.result, "x", "x", "2", "300"},
                            dir.path(), {}, "/bin/sh");

    const std::string expected =
        testenv::SettingsLog("photo.jpg", c.result, "2", 300) +
        "sInputExt: .jpg\n"
        "\n"
        "Input:  Resolution 300x300, resolutionUnits: 1,  Type(ColorMode) 6(Color)\n"
        "Input:  Size 200x150, Density 300x300, Compression 12, Format JPEG, Filesize: " +
        FileSize(dir.File("photo.jpg")) +
        "\n"
        "x and y resolution are the same and match the requested resolution. No resizing will be "
        "done.\n"
        "Writing single page...\n"
        "Caught exception: unable to write the file `" +
        c.result + "': " + c.reason +
        "\n"
        "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"photo.jpg"});
  }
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
  EXPECT_EQ(fixture::CountDirectories(dir.File("out.tif")), 2);
}

}  // namespace
