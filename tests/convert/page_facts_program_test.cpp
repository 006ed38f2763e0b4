// What a converted page is, through the program, whole logs and pages: the colour class its
// pixels have, the resolution its result line reports, the size a tiny page is given, and an
// EXIF orientation applied once before the paper size.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/image_inputs.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

std::string FileSize(const std::string& path) {
  return std::to_string(fixture::ReadFileBytes(path).size());
}

// A picture of black bars on white, or of one grey level, as 8-bit RGB values.
std::vector<double> Bars(size_t width, size_t height) {
  std::vector<double> rgb;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const double level = (y % 4 < 2 && x % 6 < 4) ? 0.0 : 255.0;
      rgb.insert(rgb.end(), {level, level, level});
    }
  }
  return rgb;
}

std::vector<double> Level(size_t width, size_t height, double level) {
  return std::vector<double>(width * height * 3, level);
}

// A ramp: red across, green down, blue constant.
std::vector<double> Colours(size_t width, size_t height) {
  std::vector<double> rgb;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {255.0 * x / (width - 1), 255.0 * y / (height - 1), 96.0});
    }
  }
  return rgb;
}

// A PNG whose palette holds black and white, in colour mode: its pixels are black and white, so
// without upsample it becomes a Group 4 page, and the input line calls it bilevel. PNG stores
// 150 dpi as 5905 pixels per metre, read as 59.05 per centimetre.
TEST(PageFactsProgram, ABlackAndWhitePalettePngInColourModeIsAGroup4Page) {
  testenv::TempDir dir;
  inputs::WritePicture(dir.File("scan.png"), inputs::Encoding::kPngPalette, 24, 16, Bars(24, 16),
                       150);

  const testenv::RunResult run = testenv::RunProgram(
      {"scan.png", "out.tif", "x", "x", "2", "300", "1", "50", "0"}, dir.path());

  const std::string expected =
      testenv::SettingsLog("scan.png", "out.tif", "2", 300, 1) +
      "sInputExt: .png\n"
      "\n"
      "Input:  Resolution 59.05x59.05, resolutionUnits: 2,  Type(ColorMode) 1(B/W)\n"
      "Input:  Size 24x16, Density 59x59, Compression 20, Format PNG, Filesize: " +
      FileSize(dir.File("scan.png")) +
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
  const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
  EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(page.samplesPerPixel, 1);
  EXPECT_EQ(page.bitsPerSample, 1);
}

// A JPEG of three components whose pixels are all grey, in colour mode: a grey JPEG page.
TEST(PageFactsProgram, AnRgbJpegOfGreyPixelsIsAGreyPage) {
  testenv::TempDir dir;
  inputs::WritePicture(dir.File("grey.jpg"), inputs::Encoding::kJpegRgb, 40, 30, Level(40, 30, 128),
                       150);

  const testenv::RunResult run = testenv::RunProgram(
      {"grey.jpg", "out.tif", "x", "x", "2", "300", "1", "50", "0"}, dir.path());

  const std::string expected =
      testenv::SettingsLog("grey.jpg", "out.tif", "2", 300, 1) +
      "sInputExt: .jpg\n"
      "\n"
      "Input:  Resolution 150x150, resolutionUnits: 1,  Type(ColorMode) 2(Grey)\n"
      "Input:  Size 40x30, Density 150x150, Compression 12, Format JPEG, Filesize: " +
      FileSize(dir.File("grey.jpg")) +
      "\n"
      "Resolution: 150, width:40, height:30...\n"
      "Mode: 1 Patching resolution to requested value:300...\n"
      "Writing single page...\n"
      "Result: Resolution 40x30, Density 300x300, Compression 12,  Type(ColorMode) 2, Format "
      "TIFF, Filesize: " +
      FileSize(dir.File("out.tif")) +
      "\n"
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);
  const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
  EXPECT_EQ(page.compression, COMPRESSION_JPEG);
  EXPECT_EQ(page.samplesPerPixel, 1);
}

// A PNG without resolution at the request 72: the rules take it as 72 dpi and leave it, and
// the page is written with the 72 dpi per inch its result line reports, so that the next run
// copies it instead of converting it again.
TEST(PageFactsProgram, APageWithoutResolutionCarriesTheOneItsLogReports) {
  testenv::TempDir dir;
  inputs::WritePicture(dir.File("bars.png"), inputs::Encoding::kPng1BitGrey, 24, 16, Bars(24, 16),
                       0);

  const testenv::RunResult run =
      testenv::RunProgram({"bars.png", "out.tif", "x", "x", "0", "72"}, dir.path());

  const std::string expected =
      testenv::SettingsLog("bars.png", "out.tif", "0", 72) +
      "sInputExt: .png\n"
      "\n"
      "Input:  Resolution 0x0, resolutionUnits: 0,  Type(ColorMode) 1(B/W)\n"
      "Input:  Size 24x16, Density 72x72, Compression 20, Format PNG, Filesize: " +
      FileSize(dir.File("bars.png")) +
      "\n"
      "x and y resolution are the same and match the requested resolution. No resizing will be "
      "done.\n"
      "Writing single page...\n"
      "Result: Resolution 24x16, Density 72x72, Compression 8,  Type(ColorMode) 1, Format "
      "TIFF, Filesize: " +
      FileSize(dir.File("out.tif")) +
      "\n"
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitCode, 0);
  const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
  EXPECT_EQ(page.xResolution, 72.0f);
  EXPECT_EQ(page.yResolution, 72.0f);
  EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);

  const testenv::RunResult again =
      testenv::RunProgram({"out.tif", "again.tif", "x", "x", "0", "72"}, dir.path());
  EXPECT_NE(again.out.find("\nNo conversion necessary, only copying the file.\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(fixture::ReadFileBytes(dir.File("again.tif")),
            fixture::ReadFileBytes(dir.File("out.tif")));
}

// Pages of one and two pixels at 200 dpi, resampled to 100: the size the page is given, one
// pixel each way at the least, is the size the log shows and the page has. PNG stores 200 dpi
// as 7874 pixels per metre, read as 78.74 per centimetre.
TEST(PageFactsProgram, ATinyPageIsResizedToAtLeastOnePixel) {
  for (const size_t width : {1, 2}) {
    SCOPED_TRACE(width);
    testenv::TempDir dir;
    inputs::WritePicture(dir.File("dot.png"), inputs::Encoding::kPngRgb, width, 1,
                         Level(width, 1, 128), 200);

    const testenv::RunResult run =
        testenv::RunProgram({"dot.png", "out.tif", "x", "x", "0", "100"}, dir.path());

    const std::string size = std::to_string(width) + "x1";
    const std::string expected =
        testenv::SettingsLog("dot.png", "out.tif", "0", 100) +
        "sInputExt: .png\n"
        "\n"
        "Input:  Resolution 78.74x78.74, resolutionUnits: 2,  Type(ColorMode) 2(Grey)\n"
        "Input:  Size " +
        size +
        ", Density 78x78, Compression 20, Format PNG, Filesize: " + FileSize(dir.File("dot.png")) +
        "\n"
        "Resolution: 200, Requested resolution:100...\n"
        "The resolution is higher than the requested - Resizing to 1x1!, Resolution 100 ...\n"
        "Writing single page...\n"
        "Result: Resolution 1x1, Density 100x100, Compression 8,  Type(ColorMode) 1, Format "
        "TIFF, Filesize: " +
        FileSize(dir.File("out.tif")) +
        "\n"
        "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.exitCode, 0);
    const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
    EXPECT_EQ(page.width, 1u);
    EXPECT_EQ(page.length, 1u);
  }
}

// A camera picture turned by its EXIF orientation (6: a quarter clockwise), with a paper size:
// it is put upright, resized to the portrait paper and stored top-left, not stretched as
// stored and tagged. At 20 dpi, A5 is 116 x 166 pixels.
TEST(PageFactsProgram, AnExifOrientedJpegIsUprightBeforeItsPaperSize) {
  testenv::TempDir dir;
  inputs::WritePicture(dir.File("camera.jpg"), inputs::Encoding::kJpegRgb, 24, 16, Colours(24, 16),
                       20, 6);

  const testenv::RunResult run = testenv::RunProgram(
      {"camera.jpg", "out.tif", "x", "x", "2", "20", "0", "50", "0", "10", "0", "0", "4"},
      dir.path());

  const std::string expected =
      testenv::SettingsLog("camera.jpg", "out.tif", "2", 20, 0, 50, 0, 10) +
      "sInputExt: .jpg\n"
      "\n"
      "Input:  Resolution 20x20, resolutionUnits: 1,  Type(ColorMode) 6(Color)\n"
      "Input:  Size 24x16, Density 20x20, Compression 12, Format JPEG, Filesize: " +
      FileSize(dir.File("camera.jpg")) +
      "\n"
      "x and y resolution are the same and match the requested resolution. No resizing will be "
      "done.\n"
      "Scalling the image...5.8 ,8.3\n"
      "Writing single page...\n"
      "Result: Resolution 116x166, Density 20x20, Compression 12,  Type(ColorMode) 6, Format "
      "TIFF, Filesize: " +
      FileSize(dir.File("out.tif")) +
      "\n"
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exitCode, 0);
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(dir.File("out.tif").c_str(), "r"),
                                                  &TIFFClose);
  ASSERT_TRUE(tif);
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
  // Upright, the picture's first stored column (red 0) runs along the top: the top left is
  // its last row (green high), the top right its first (green low).
  std::vector<uint32_t> raster(116 * 166);
  ASSERT_TRUE(
      TIFFReadRGBAImageOriented(tif.get(), 116, 166, raster.data(), ORIENTATION_TOPLEFT, 1));
  EXPECT_LT(TIFFGetR(raster[2 * 116 + 2]), 60u);
  EXPECT_GT(TIFFGetG(raster[2 * 116 + 2]), 195u);
  EXPECT_LT(TIFFGetR(raster[2 * 116 + 113]), 60u);
  EXPECT_LT(TIFFGetG(raster[2 * 116 + 113]), 60u);
}

}  // namespace
