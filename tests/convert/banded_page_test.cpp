// Big pages shrunk in bands: a page whose pixels ImageMagick's limits do not allow at full size
// is still converted, and a page shrunk in bands is the page the whole-page conversion makes:
// the same log (but the written file's size) and a picture within 40 dB of it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/layout_fixture.h"
#include "support/picture_judge.h"
#include "support/test_env.h"

namespace {

// Limits under which no page of the fixtures below fits at full size (in memory or on disk),
// while the page shrunk to 50 dpi does. (A page this small at more than 200 dpi would have its
// resolution taken for wrong and patched.)
std::map<std::string, std::string> TightLimits() {
  return {{"MAGICK_MEMORY_LIMIT", "512KiB"},
          {"MAGICK_MAP_LIMIT", "512KiB"},
          {"MAGICK_DISK_LIMIT", "0"}};
}

constexpr uint32_t kWidth = 600;
constexpr uint32_t kHeight = 400;
constexpr double kSameAsWholePage = 40.0;  // dB

// An 8-bit RGB page of kWidth x kHeight at 200 dpi, LZW, whose pixel (x, y) is colour(x, y).
bool WriteRgbPage(const std::string& path,
                  const std::function<void(uint32_t, uint32_t, uint8_t*)>& colour) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<uint8_t> row(kWidth * 3);
  bool ok = true;
  for (uint32_t y = 0; y < kHeight && ok; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) colour(x, y, &row[x * 3]);
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// A page of the layout at 200 dpi (or 78 per centimetre, 198 dpi), kWidth x kHeight.
std::function<bool(const std::string&)> LayoutPage(uint16_t photometric, uint16_t compression,
                                                   uint16_t unit = RESUNIT_INCH) {
  return [=](const std::string& path) {
    layout::Layout page;
    page.width = kWidth;
    page.height = kHeight;
    page.photometric = photometric;
    page.compression = compression;
    page.rowsPerStrip = 16;
    page.resolutionUnit = unit;
    std::string error;
    const float dpi = unit == RESUNIT_CENTIMETER ? 78.0f : 200.0f;
    const bool ok = layout::WriteLayouts(path, {page}, false, dpi, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  };
}

struct Case {
  std::string name;
  std::function<bool(const std::string&)> write;
  std::string colourMode;
};

std::vector<Case> Cases() {
  const auto grey = [](uint32_t x, uint32_t y, uint8_t* rgb) {
    rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
  };
  const auto blackAndWhite = [](uint32_t x, uint32_t y, uint8_t* rgb) {
    rgb[0] = rgb[1] = rgb[2] = ((x / 9 + y / 5) % 3 == 0) ? 0 : 255;
  };
  return {
      {"grey_lzw_in_colour_mode", LayoutPage(PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW), "2"},
      {"grey_min_is_white_in_grey_mode", LayoutPage(PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE), "1"},
      {"grey_in_bilevel_mode", LayoutPage(PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW), "0"},
      {"rgb_lzw", LayoutPage(PHOTOMETRIC_RGB, COMPRESSION_LZW), "2"},
      {"rgb_in_grey_mode", LayoutPage(PHOTOMETRIC_RGB, COMPRESSION_NONE), "1"},
      {"ycbcr_jpeg", LayoutPage(PHOTOMETRIC_YCBCR, COMPRESSION_JPEG), "2"},
      {"per_centimetre", LayoutPage(PHOTOMETRIC_RGB, COMPRESSION_LZW, RESUNIT_CENTIMETER), "2"},
      {"rgb_of_grey_pixels", [&](const std::string& path) { return WriteRgbPage(path, grey); },
       "2"},
      {"rgb_of_black_and_white_pixels",
       [&](const std::string& path) { return WriteRgbPage(path, blackAndWhite); }, "2"},
  };
}

// The log with the written file's size masked: its bytes follow from the encoder's choices on
// pixels that may differ in their lowest bits.
std::string LogWithoutResultSize(const std::string& log) {
  const size_t result = log.find("\nResult: ");
  if (result == std::string::npos) return log;
  return log.substr(0, result) + testenv::MaskNumbersAfter(log.substr(result), "Filesize: ");
}

// The fault: ImageMagick holds a page at full size, which past its limits goes to disk (slowly)
// or, where the disk is not allowed either, fails. Shrunk in bands, the page never needs more
// than its shrunk size.
TEST(BandedPage, PageBeyondTheImagingLimitsIsConvertedWithinThem) {
  testenv::RunFolders folders;
  ASSERT_TRUE(LayoutPage(PHOTOMETRIC_RGB, COMPRESSION_LZW)(folders.work.File("in.tif")));

  const testenv::RunResult run =
      testenv::RunIn(folders, {"in.tif", "out.tif", "x", "x", "2", "50"}, TightLimits());

  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\nResult: Resolution 150x100, Density 50x50, Compression 12,  "
                         "Type(ColorMode) 6, Format TIFF, Filesize: "),
            std::string::npos)
      << run.out;
}

// Every layout shrunk in bands, in the colour modes that take it different ways: the same log
// (input type, resize line, result) and a picture within 40 dB of the whole-page conversion's.
TEST(BandedPage, ShrunkPageIsTheWholePageConversionsPage) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    testenv::RunFolders whole;
    testenv::RunFolders banded;
    ASSERT_TRUE(c.write(whole.work.File("in.tif")));
    ASSERT_TRUE(c.write(banded.work.File("in.tif")));
    const std::vector<std::string> args = {"in.tif", "out.tif", "x", "x", c.colourMode, "50"};

    const testenv::RunResult expected = testenv::RunIn(whole, args);
    const testenv::RunResult run = testenv::RunIn(banded, args, TightLimits());

    ASSERT_EQ(expected.exitCode, 0) << expected.out << expected.err;
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(" - Resizing to "), std::string::npos) << run.out;
    EXPECT_EQ(LogWithoutResultSize(run.out), LogWithoutResultSize(expected.out));
    EXPECT_EQ(run.err, expected.err);
    const std::vector<layout::Picture> want = judge::ViewedPictures(whole.work.File("out.tif"));
    const std::vector<layout::Picture> got = judge::ViewedPictures(banded.work.File("out.tif"));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got[0].width, want[0].width);
    ASSERT_EQ(got[0].height, want[0].height);
    EXPECT_GE(judge::Psnr(want[0].rgb, got[0].rgb), kSameAsWholePage);
  }
}

}  // namespace
