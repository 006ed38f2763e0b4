// The colour-mode table through the program: for every mode, upsample switch and kind of
// input, the page's stored layout (compression, photometric, samples, bits), the input type
// the log reports, and the page's pixels. The same table holds whichever ImageMagick the
// build uses.
#include <Magick++.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/image_inputs.h"
#include "imaging/imaging_setup.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

constexpr uint32_t kWidth = 24;
constexpr uint32_t kHeight = 16;
// Every input is at 150 dpi and the request at 300 with resolution mode 1: each page needs
// conversion (none is copied as it is), and is relabelled with its pixels kept.
constexpr float kDpi = 150;

enum class Class { kBilevel, kGrey, kColour };

// One kind of input: how it is made, and the type and colour word the log must show.
struct InputKind {
  const char* file;
  Class inputClass;
  const char* typeText;  // "Type(ColorMode) " + this
  void (*make)(const std::string& path);
};

const InputKind kInputs[] = {
    {"bilevel.tif", Class::kBilevel, "1(B/W)",
     [](const std::string& path) {
       fixture::PageSpec page = fixture::BilevelPage(kWidth, kHeight, kDpi);
       page.pattern = fixture::Pattern::kText;
       fixture::WriteTiff(path, {page});
     }},
    {"grey.tif", Class::kGrey, "2(Grey)",
     [](const std::string& path) {
       fixture::WriteTiff(path, {fixture::GreyPage(kWidth, kHeight, kDpi)});
     }},
    {"colour.tif", Class::kColour, "6(Color)",
     [](const std::string& path) {
       fixture::WriteTiff(path, {fixture::RgbPage(kWidth, kHeight, kDpi)});
     }},
    {"colour-planar.tif", Class::kColour, "6(Color)",
     [](const std::string& path) {
       fixture::PageSpec page = fixture::RgbPage(kWidth, kHeight, kDpi);
       page.planarConfig = PLANARCONFIG_SEPARATE;
       fixture::WriteTiff(path, {page});
     }},
    {"grey.jpg", Class::kGrey, "2(Grey)",
     [](const std::string& path) { inputs::WriteGreyJpeg(path, kWidth, kHeight, kDpi); }},
    {"colour.jpg", Class::kColour, "6(Color)",
     [](const std::string& path) { inputs::WriteColourJpeg(path, kWidth, kHeight, kDpi); }},
};

// A stored page layout, and the result type the log reports for it.
struct Layout {
  uint16_t compression, photometric, samplesPerPixel, bitsPerSample;
  int resultType;
};
constexpr Layout kGroup4 = {COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, 1};
constexpr Layout kGreyJpeg = {COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1, 8, 2};
constexpr Layout kColourJpeg = {COMPRESSION_JPEG, PHOTOMETRIC_RGB, 3, 8, 6};

// The colour-mode table: the layout for a bilevel, a grey and a colour input.
struct ModeRow {
  const char* color;
  const char* upsample;
  Layout byClass[3];
};

const ModeRow kTable[] = {
    {"0", "0", {kGroup4, kGroup4, kGroup4}},
    {"0", "1", {kGroup4, kGroup4, kGroup4}},
    {"1", "0", {kGroup4, kGreyJpeg, kGreyJpeg}},
    {"1", "1", {kGreyJpeg, kGreyJpeg, kGreyJpeg}},
    {"2", "0", {kGroup4, kGreyJpeg, kColourJpeg}},
    {"2", "1", {kColourJpeg, kColourJpeg, kColourJpeg}},
};

struct Rgb {
  double r, g, b;
};

// The pixels of the first image of a file as ImageMagick decodes them, 0 to 1 per channel.
std::vector<Rgb> DecodeInput(const std::string& path) {
  InitializeImaging(nullptr);
  Magick::Image image(path);
  std::vector<unsigned char> rgb(image.columns() * image.rows() * 3);
  image.write(0, 0, image.columns(), image.rows(), "RGB", Magick::CharPixel, rgb.data());
  std::vector<Rgb> pixels;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    pixels.push_back({rgb[i] / 255.0, rgb[i + 1] / 255.0, rgb[i + 2] / 255.0});
  }
  return pixels;
}

// The pixels of the first page of a TIFF as libtiff's RGBA interface decodes them (the
// photometric interpretation applied), 0 to 1 per channel, top row first.
std::vector<Rgb> DecodeResult(const std::string& path) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  std::vector<Rgb> pixels;
  if (!tif) return pixels;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return pixels;
  }
  for (uint32_t value : raster) {
    pixels.push_back({TIFFGetR(value) / 255.0, TIFFGetG(value) / 255.0, TIFFGetB(value) / 255.0});
  }
  return pixels;
}

// Brightness as ImageMagick weighs the channels when it makes a page grey (Rec. 709 luma).
double Luma(const Rgb& p) { return 0.212656 * p.r + 0.715158 * p.g + 0.072186 * p.b; }

// The page's pixels against the input's: a bilevel input comes back exactly (the fax
// convention of the page, photometric 0, must not invert it); a JPEG page keeps every
// pixel's brightness within JPEG's error, and its colour when it is a colour page.
void ExpectSamePicture(const std::vector<Rgb>& input, const std::vector<Rgb>& page,
                       Class inputClass, const Layout& layout) {
  ASSERT_EQ(page.size(), input.size());
  for (size_t i = 0; i < page.size(); ++i) {
    SCOPED_TRACE("pixel " + std::to_string(i));
    if (layout.compression == COMPRESSION_CCITTFAX4) {
      EXPECT_TRUE(page[i].r == page[i].g && page[i].g == page[i].b &&
                  (page[i].r == 0.0 || page[i].r == 1.0));
      if (inputClass == Class::kBilevel) {
        ASSERT_EQ(page[i].r, input[i].r);
      }
    } else {
      ASSERT_NEAR(Luma(page[i]), Luma(input[i]), 0.08);
      if (layout.samplesPerPixel == 3) {
        ASSERT_NEAR(page[i].r - page[i].b, input[i].r - input[i].b, 0.2);
      }
    }
  }
}

TEST(ColourModeLayouts, EveryModeUpsampleAndInputGivesItsLayout) {
  testenv::TempDir dir;
  for (const InputKind& input : kInputs) input.make(dir.File(input.file));

  for (const ModeRow& row : kTable) {
    for (const InputKind& input : kInputs) {
      SCOPED_TRACE(std::string("mode ") + row.color + ", upsample " + row.upsample + ", " +
                   input.file);
      const Layout& expected = row.byClass[static_cast<int>(input.inputClass)];
      const std::string result = dir.File("out.tif");
      const testenv::RunResult run = testenv::RunProgram(
          {input.file, "out.tif", "x", "x", row.color, "300", "1", "90", row.upsample}, dir.path());
      ASSERT_EQ(run.exitCode, 0) << run.out;
      EXPECT_NE(run.out.find(std::string(",  Type(ColorMode) ") + input.typeText + "\n"),
                std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find(",  Type(ColorMode) " + std::to_string(expected.resultType) +
                             ", Format TIFF"),
                std::string::npos)
          << run.out;

      const inputs::TiffPage page = inputs::ReadTiffPage(result);
      ASSERT_TRUE(page.read);
      EXPECT_EQ(page.compression, expected.compression);
      EXPECT_EQ(page.photometric, expected.photometric);
      EXPECT_EQ(page.samplesPerPixel, expected.samplesPerPixel);
      EXPECT_EQ(page.bitsPerSample, expected.bitsPerSample);
      ExpectSamePicture(DecodeInput(dir.File(input.file)), DecodeResult(result), input.inputClass,
                        expected);
    }
  }
}

}  // namespace
