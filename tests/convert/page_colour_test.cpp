// What a converted page shows, through the program: pages with transparency come out on white
// paper with the layout of their colour mode, and an ICC profile stays only with pixels it
// describes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/image_inputs.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

constexpr uint32_t kWidth = 40, kHeight = 32;

struct AlphaInput {
  const char* name;
  inputs::AlphaLayout layout;
  bool grey;  // classified as grey: no colour without upsampling
};

const AlphaInput kAlphaInputs[] = {
    {"rgba.png", inputs::AlphaLayout::kRgbaPng, false},
    {"grey-alpha.png", inputs::AlphaLayout::kGreyAlphaPng, true},
    {"rgba.tif", inputs::AlphaLayout::kRgbaTiff, false},
    {"rgba-associated.tif", inputs::AlphaLayout::kRgbaTiffAssoc, false},
    {"grey-alpha.tif", inputs::AlphaLayout::kGreyAlphaTiff, true},
    {"cmyk-alpha.tif", inputs::AlphaLayout::kCmykAlphaTiff, false},
    {"palette.gif", inputs::AlphaLayout::kPaletteGif, false},
};

// The layout a page of the mode must have: one 1-bit sample for Group 4, one 8-bit sample for
// grey JPEG, three for colour JPEG; never an extra sample.
struct Layout {
  uint16_t compression, samples, bits;
};

Layout ExpectedLayout(const std::string& mode, bool upsample, bool greyInput) {
  if (mode == "0") return {COMPRESSION_CCITTFAX4, 1, 1};
  if (mode == "2" && (upsample || !greyInput)) return {COMPRESSION_JPEG, 3, 8};
  return {COMPRESSION_JPEG, 1, 8};
}

uint16_t ExtraSamples(const std::string& path) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  uint16_t count = 0;
  uint16_t* types = nullptr;
  if (tif) TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &count, &types);
  return count;
}

int Lightness(uint32_t rgba) {
  return (static_cast<int>(TIFFGetR(rgba)) + static_cast<int>(TIFFGetG(rgba)) +
          static_cast<int>(TIFFGetB(rgba))) /
         3;
}

// Every input with transparency, in every colour mode with and without upsampling: the page
// has its mode's layout and no alpha, the transparent area decodes white and the stroke dark.
// Every page is relabelled as 300 dpi (by resolution mode 1 at 150 dpi; the GIF, which states
// no resolution, as implausible at 72), so the pixels keep their places.
TEST(PageColour, TransparencyComesOutWhiteInEveryMode) {
  testenv::TempDir dir;
  for (const AlphaInput& input : kAlphaInputs) {
    inputs::WriteTransparentStroke(dir.File(input.name), input.layout, kWidth, kHeight);
  }
  const inputs::Span rows = inputs::StrokeRows(kHeight), columns = inputs::StrokeColumns(kWidth);
  for (const AlphaInput& input : kAlphaInputs) {
    for (const std::string mode : {"0", "1", "2"}) {
      for (const bool upsample : {false, true}) {
        SCOPED_TRACE(std::string(input.name) + ", mode " + mode + ", upsample " +
                     (upsample ? "1" : "0"));
        const testenv::RunResult run = testenv::RunProgram(
            {input.name, "out.tif", "x", "x", mode, "300", "1", "50", upsample ? "1" : "0"},
            dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

        const std::string out = dir.File("out.tif");
        const inputs::TiffPage page = inputs::ReadTiffPage(out);
        const Layout layout = ExpectedLayout(mode, upsample, input.grey);
        EXPECT_EQ(page.compression, layout.compression);
        EXPECT_EQ(page.samplesPerPixel, layout.samples);
        EXPECT_EQ(page.bitsPerSample, layout.bits);
        EXPECT_EQ(ExtraSamples(out), 0);

        const inputs::DecodedPage pixels = inputs::DecodeTiffPage(out);
        if (pixels.width != kWidth || pixels.height != kHeight) {
          ADD_FAILURE() << "the page does not decode to " << kWidth << "x" << kHeight;
          continue;
        }
        for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{
                 {0, 0}, {kWidth - 1, kHeight - 1}, {kWidth / 2, 2}, {2, kHeight - 3}}) {
          EXPECT_GE(Lightness(pixels.At(x, y)), 240) << "paper at " << x << "," << y;
        }
        const uint32_t midRow = (rows.first + rows.last) / 2;
        const uint32_t midColumn = (columns.first + columns.last) / 2;
        EXPECT_LE(Lightness(pixels.At(midColumn, midRow)), 80) << "stroke";
      }
    }
  }
}

// A transparent stamp in mode 0, whole log and page: the input line shows the type as read
// (RGB with alpha, 7), the result line the bilevel page written, which is one 1-bit sample on
// white. PNG stores 150 dpi as 5905 pixels per metre, read as 59.05 per centimetre.
TEST(PageColour, ATransparentStampBecomesABilevelPage) {
  testenv::TempDir dir;
  inputs::WriteTransparentStroke(dir.File("stamp.png"), inputs::AlphaLayout::kRgbaPng, kWidth,
                                 kHeight);
  const testenv::RunResult run = testenv::RunProgram(
      {"stamp.png", "out.tif", "x", "x", "0", "300", "1", "50", "0"}, dir.path());

  const std::string expected =
      testenv::SettingsLog("stamp.png", "out.tif", "0", 300, 1) +
      "sInputExt: .png\n"
      "\n"
      "Input:  Resolution 59.05x59.05, resolutionUnits: 2,  Type(ColorMode) 7(Color)\n"
      "Input:  Size 40x32, Density 59x59, Compression 20, Format PNG, Filesize: " +
      std::to_string(fixture::ReadFileBytes(dir.File("stamp.png")).size()) +
      "\n"
      "Resolution: 150, width:40, height:32...\n"
      "Mode: 1 Patching resolution to requested value:300...\n"
      "Writing single page...\n"
      "Result: Resolution 40x32, Density 300x300, Compression 8,  Type(ColorMode) 1, Format "
      "TIFF, Filesize: " +
      std::to_string(fixture::ReadFileBytes(dir.File("out.tif")).size()) +
      "\n"
      "\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 0);

  const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
  EXPECT_EQ(page.samplesPerPixel, 1);
  EXPECT_EQ(page.bitsPerSample, 1);
  const inputs::DecodedPage pixels = inputs::DecodeTiffPage(dir.File("out.tif"));
  ASSERT_EQ(pixels.width, kWidth);
  EXPECT_EQ(pixels.At(0, 0), pixels.At(kWidth - 1, kHeight - 1));
  EXPECT_EQ(Lightness(pixels.At(0, 0)), 255);
}

// An ICC profile stays with the page when it describes the pixels written (an RGB profile on a
// colour page, a grey profile on an 8-bit grey page) and goes otherwise: a CMYK profile cannot
// describe the RGB or grey pixels the input becomes, a colour profile grey pixels, a grey
// profile RGB pixels, and a bilevel page carries none. Whether a row's page is colour, grey or
// bilevel is the colour-mode table's business; here the page read back decides what it may
// carry. A CMYK input becomes RGB by ImageMagick's own conversion, not through its profile:
// its colours are those of the same input without a profile.
TEST(PageColour, AProfileStaysOnlyWithThePixelsItDescribes) {
  struct ProfileCase {
    const char* space;
    const char* mode;
    bool upsample;
  };
  const ProfileCase cases[] = {
      {"RGB ", "2", false}, {"RGB ", "2", true},  {"RGB ", "1", false}, {"RGB ", "0", false},
      {"GRAY", "1", false}, {"GRAY", "2", false}, {"GRAY", "2", true},  {"GRAY", "0", false},
      {"CMYK", "2", false}, {"CMYK", "1", false}, {"CMYK", "0", false},
  };
  testenv::TempDir dir;
  int kept = 0;
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(std::string("profile \"") + c.space + "\", mode " + c.mode + ", upsample " +
                 (c.upsample ? "1" : "0"));
    const std::string profile = inputs::IccProfile(c.space);
    inputs::WriteImageWithProfile(dir.File("in.jpg"), c.space, profile);
    const testenv::RunResult run = testenv::RunProgram(
        {"in.jpg", "out.tif", "x", "x", c.mode, "300", "1", "50", c.upsample ? "1" : "0"},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const inputs::TiffPage page = inputs::ReadTiffPage(dir.File("out.tif"));
    const std::string space(c.space);
    const bool describes =
        (space == "RGB " && page.samplesPerPixel == 3) ||
        (space == "GRAY" && page.samplesPerPixel == 1 && page.bitsPerSample == 8);
    EXPECT_EQ(inputs::ReadIccProfile(dir.File("out.tif")), describes ? profile : std::string());
    kept += describes ? 1 : 0;
  }
  EXPECT_GE(kept, 3);  // RGB in mode 2 with and without upsample, grey in mode 1 at least

  inputs::WriteImageWithProfile(dir.File("plain.jpg"), "CMYK", std::string());
  inputs::WriteImageWithProfile(dir.File("tagged.jpg"), "CMYK", inputs::IccProfile("CMYK"));
  for (const char* name : {"plain.jpg", "tagged.jpg"}) {
    const testenv::RunResult run = testenv::RunProgram(
        {name, std::string(name) + ".tif", "x", "x", "2", "300", "1"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  EXPECT_EQ(inputs::ReadTiffPage(dir.File("tagged.jpg.tif")).samplesPerPixel, 3);
  EXPECT_EQ(inputs::DecodeTiffPage(dir.File("tagged.jpg.tif")).rgba,
            inputs::DecodeTiffPage(dir.File("plain.jpg.tif")).rgba);
}

}  // namespace
