// The lossless page copy judged by decoded pixels, through the program: page files and
// extracted pages keep their file's byte order and every tag that decoding needs.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "multipage/multipage_run.h"
#include "multipage/page_check.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using fixture::PageSpec;

struct Layout {
  const char* name;
  PageSpec page;
};

PageSpec Wide(PageSpec page, uint16_t bits, uint16_t sampleFormat = SAMPLEFORMAT_UINT) {
  page.bitsPerSample = bits;
  page.sampleFormat = sampleFormat;
  return page;
}

PageSpec WithPredictor(PageSpec page, uint16_t predictor) {
  page.rowsPerStrip = 4;
  page.extraTags = [predictor](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor); };
  return page;
}

// A YCbCr page stored one chroma sample per pixel (subsampling 1x1, not libtiff's default
// 2x2) and, unless plain, with chroma siting, coefficients and a reference range of its own.
PageSpec YCbCr(uint16_t compression, bool plain = false) {
  PageSpec page = fixture::RgbPage(32, 16, 200, compression);
  page.photometric = PHOTOMETRIC_YCBCR;
  page.rowsPerStrip = 16;
  page.extraTags = [compression, plain](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    if (plain) return;
    TIFFSetField(tif, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
    if (compression == COMPRESSION_JPEG) {
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      return;
    }
    static float coefficients[3] = {0.2125f, 0.7154f, 0.0721f};
    static float referenceBlackWhite[6] = {16, 235, 128, 240, 128, 240};
    TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite);
  };
  return page;
}

// An RGB page with its colorimetry: a profile, white point, primaries and transfer function.
PageSpec RgbWithColorimetry() {
  PageSpec page = fixture::RgbPage(24, 16, 200, COMPRESSION_LZW);
  page.extraTags = [](TIFF* tif) {
    static const char profile[] = "a colour profile's bytes, kept as they are";
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(sizeof profile), profile);
    static float whitePoint[2] = {0.3127f, 0.329f};
    static float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, whitePoint);
    TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    static std::vector<uint16_t> red(256), green(256), blue(256);
    for (int i = 0; i < 256; ++i) {
      red[i] = static_cast<uint16_t>(i * 257);
      green[i] = static_cast<uint16_t>(i * i);
      blue[i] = static_cast<uint16_t>(65535 - i * 257);
    }
    TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, red.data(), green.data(), blue.data());
  };
  return page;
}

PageSpec Cmyk() {
  PageSpec page = fixture::RgbPage(16, 16, 200, COMPRESSION_PACKBITS);
  page.photometric = PHOTOMETRIC_SEPARATED;
  page.samplesPerPixel = 4;
  page.extraTags = [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, 4);
    TIFFSetField(tif, TIFFTAG_DOTRANGE, 5, 250);
  };
  return page;
}

PageSpec FloatWithRange() {
  PageSpec page = Wide(fixture::GreyPage(16, 12, 200, COMPRESSION_NONE), 32, SAMPLEFORMAT_IEEEFP);
  page.extraTags = [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 0.0);
    TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 1.0);
  };
  return page;
}

PageSpec Tiled(PageSpec page) {
  page.tileWidth = page.tileLength = 16;
  return page;
}

PageSpec Separate(PageSpec page) {
  page.planarConfig = PLANARCONFIG_SEPARATE;
  return page;
}

// Samples wider than 8 bits in every arrangement the copy meets, the tags of colour decoding,
// and 8-bit and bilevel pages, whose bytes read the same in either byte order.
std::vector<Layout> Layouts() {
  return {
      {"grey 16-bit", Wide(fixture::GreyPage(24, 16, 200), 16)},
      {"grey 16-bit LZW, horizontal predictor",
       WithPredictor(Wide(fixture::GreyPage(24, 16, 200, COMPRESSION_LZW), 16),
                     PREDICTOR_HORIZONTAL)},
      {"grey 16-bit Deflate, tiled",
       Tiled(Wide(fixture::GreyPage(32, 32, 200, COMPRESSION_ADOBE_DEFLATE), 16))},
      {"signed 16-bit", Wide(fixture::GreyPage(20, 8, 200), 16, SAMPLEFORMAT_INT)},
      {"RGB 16-bit, separate planes",
       Separate(Wide(fixture::RgbPage(16, 8, 200, COMPRESSION_PACKBITS), 16))},
      {"grey 32-bit", Wide(fixture::GreyPage(12, 8, 200), 32)},
      {"float 32-bit, floating-point predictor",
       WithPredictor(Wide(fixture::GreyPage(12, 8, 200, COMPRESSION_LZW), 32, SAMPLEFORMAT_IEEEFP),
                     PREDICTOR_FLOATINGPOINT)},
      {"float 32-bit with sample range", FloatWithRange()},
      {"YCbCr LZW 1x1", YCbCr(COMPRESSION_LZW)},
      {"YCbCr JPEG 1x1", YCbCr(COMPRESSION_JPEG)},
      {"RGB with colorimetry", RgbWithColorimetry()},
      {"CMYK", Cmyk()},
      {"grey 8-bit", fixture::GreyPage(20, 12, 200, COMPRESSION_LZW)},
      {"bilevel G4", fixture::BilevelPage(40, 16, 200)},
  };
}

bool IsBigEndianFile(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  const bool big = TIFFIsBigEndian(tif) != 0;
  TIFFClose(tif);
  return big;
}

// Every layout as a page of one input, in either byte order, split by the program: each page
// file has its page's byte order, tags and stored bytes, and decodes to the same samples and
// the same rendered picture.
TEST(PageCopyPixels, SplitPageFilesDecodeToTheirPages) {
  const std::vector<Layout> layouts = Layouts();
  std::vector<PageSpec> pages;
  for (const Layout& layout : layouts) pages.push_back(layout.page);
  for (const char* mode : {"wb", "wl"}) {
    SCOPED_TRACE(mode);
    testenv::TempDir dir;
    const std::string input = dir.File("in.tif");
    ASSERT_TRUE(fixture::WriteTiff(input, pages, mode));
    const bool big = mode[1] == 'b';
    ASSERT_EQ(IsBigEndianFile(input), big);

    const testenv::RunResult run =
        testenv::RunProgram({"in.tif", "page_%d.tif", "split_tiff"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find(" in module "), std::string::npos) << run.out;

    for (size_t k = 0; k < layouts.size(); ++k) {
      SCOPED_TRACE(layouts[k].name);
      const std::string page = dir.File("page_" + std::to_string(k) + ".tif");
      EXPECT_EQ(IsBigEndianFile(page), big);
      pagecheck::ExpectSamePage(input, static_cast<int>(k), page, 0);
      pagecheck::ExpectSamePixels(input, static_cast<int>(k), page, 0);
    }
  }
}

// The mean absolute difference, over the colour channels, between the means of the 8x8
// blocks of two renderings of a page of the given width: JPEG's losses stay within a block
// and mostly cancel in its mean, while a wrongly decoded page differs block by block.
double BlockMeanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                           uint32_t width) {
  if (a.size() != b.size() || a.empty() || width == 0) return 255;
  const uint32_t height = static_cast<uint32_t>(a.size() / width);
  double sum = 0;
  int blocks = 0;
  for (uint32_t by = 0; by + 8 <= height; by += 8) {
    for (uint32_t bx = 0; bx + 8 <= width; bx += 8) {
      for (int shift : {0, 8, 16}) {
        int total = 0;
        for (uint32_t y = by; y < by + 8; ++y) {
          for (uint32_t x = bx; x < bx + 8; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            total +=
                static_cast<int>((a[i] >> shift) & 0xff) - static_cast<int>((b[i] >> shift) & 0xff);
          }
        }
        sum += std::abs(total) / 64.0;
        ++blocks;
      }
    }
  }
  return blocks == 0 ? 255 : sum / blocks;
}

// Pages that go through the page loop's extraction into ImageMagick: converted to colour JPEG
// at their own resolution, each result page looks like its source page. The floor: 8x8 block
// means within 4 levels of 255 on average (JPEG at quality 50 stays near 1; samples read in
// the wrong byte order, or chroma read at the wrong subsampling, differ by tens).
TEST(PageCopyPixels, ConvertedPagesKeepTheirPicture) {
  PageSpec grey16 = WithPredictor(Wide(fixture::GreyPage(40, 24, 300, COMPRESSION_LZW), 16),
                                  PREDICTOR_HORIZONTAL);
  PageSpec rgb16 = Wide(fixture::RgbPage(40, 24, 300), 16);
  PageSpec ycbcr = YCbCr(COMPRESSION_LZW, true);
  ycbcr.xResolution = ycbcr.yResolution = 300;
  const std::vector<PageSpec> pages = {grey16, rgb16, ycbcr};
  for (const char* mode : {"wb", "wl"}) {
    SCOPED_TRACE(mode);
    const multipage::Document d;
    ASSERT_TRUE(fixture::WriteTiff(d.in, pages, mode));

    const testenv::RunResult run = testenv::RunIn(d, multipage::Args("in.tif", "out.tif", "2", 1));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.err, "");

    const std::vector<multipage::PageInfo> result = multipage::ReadPages(d.out);
    ASSERT_EQ(result.size(), pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(result[k].compression, COMPRESSION_JPEG);
      EXPECT_EQ(result[k].samples, 3);
      const double difference =
          BlockMeanDifference(pagecheck::RgbaPixels(d.in, static_cast<int>(k)),
                              pagecheck::RgbaPixels(d.out, static_cast<int>(k)), pages[k].width);
      EXPECT_LT(difference, 4.0);
    }
  }
}

}  // namespace
