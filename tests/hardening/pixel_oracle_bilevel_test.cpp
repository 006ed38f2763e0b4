// The pixel oracle for the bilevel step on pages with little contrast, and for pages whose data
// ends early. Pages made in code as scanners give them go through the executable in the
// bilevel colour mode, at their own resolution and resampled, as TIFF and as JPEG: a blank
// page, white or grey with the noise of a scanner, stays white; a black page stays black; the
// text of a faded page (grey on light paper, pencil, dark paper) is still there, as is that of
// a normal scan. Each result is decoded by libtiff and judged against the page's own drawing.
// The table below is also the measurement the stretch rule was chosen from: the spread of each
// page's levels between its darkest 0.15% and its lightest 0.05%.
//
// A page whose data ends early or is corrupt (a JPEG cut short, a TIFF strip cut short in
// several codecs, such a page inside a document) fails with exit status 1 in every colour
// mode, the decoder's warning and the reason in the log; a warning that says nothing of the
// data keeps exit status 0.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/image_inputs.h"
#include "convert/make_bilevel.h"
#include "support/layout_fixture.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

constexpr uint32_t kWidth = 200;
constexpr uint32_t kHeight = 260;

// Lines of words: bars 6 pixels high every 20 rows, broken every fourth 15-pixel block.
bool IsText(uint32_t x, uint32_t y) {
  return y >= 20 && y < 240 && y % 20 < 6 && x >= 20 && x < 180 && (x / 15) % 4 != 3;
}

// A scanned page: paper of one level, text of another (or none), and noise.
struct MeasuredPage {
  const char* name;
  int paper;
  int ink;          // -1: no text
  int uniformLow;   // uniform noise over [uniformLow, uniformHigh] in place of the level, or
  int uniformHigh;  // -1: none
  double sigma;     // Gaussian noise around the level
  // The spread of its levels as measured, and what the bilevel page shows.
  int spreadLow, spreadHigh;
  enum Expect { kWhite, kBlack, kText } expect;
};

const MeasuredPage kPages[] = {
    {"BlankWhite", 255, -1, -1, -1, 0.0, 0, 0, MeasuredPage::kWhite},
    // The back of a page from a duplex scanner: convert -size 850x1100 xc:'gray(250)' +noise
    // Uniform gives levels 248 to 251.
    {"BlankGreyUniformNoise", 250, -1, 248, 251, 0.0, 3, 3, MeasuredPage::kWhite},
    {"BlankGreyScannerNoise", 250, -1, -1, -1, 2.0, 8, 14, MeasuredPage::kWhite},
    {"BlankGreyHeavyNoise", 245, -1, -1, -1, 4.0, 18, 28, MeasuredPage::kWhite},
    {"NearBlack", 4, -1, 0, 8, 0.0, 8, 8, MeasuredPage::kBlack},
    {"FadedGreyText", 235, 170, -1, -1, 2.0, 70, 80, MeasuredPage::kText},
    {"PencilOnLightPaper", 240, 200, -1, -1, 2.0, 45, 56, MeasuredPage::kText},
    {"TextOnDarkPaper", 120, 60, -1, -1, 2.0, 65, 76, MeasuredPage::kText},
    {"NormalScan", 240, 20, -1, -1, 2.0, 225, 235, MeasuredPage::kText},
};

// The page's levels, row after row, from a fixed seed.
std::vector<int> Draw(const MeasuredPage& page) {
  uint64_t state = 0x2545F4914F6CDD1DULL;
  auto uniform = [&state] {  // (0, 1]
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(state >> 11) + 1.0) / 9007199254740992.0;
  };
  std::vector<int> levels;
  levels.reserve(size_t{kWidth} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      double level = (page.ink >= 0 && IsText(x, y)) ? page.ink : page.paper;
      if (page.uniformLow >= 0) {
        level = page.uniformLow +
                std::floor(uniform() * (page.uniformHigh - page.uniformLow + 1) - 1e-9);
      } else if (page.sigma > 0.0) {
        const double gauss =
            std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307 * uniform());
        level += page.sigma * gauss;
      }
      levels.push_back(std::clamp(static_cast<int>(std::lround(level)), 0, 255));
    }
  }
  return levels;
}

// The levels between the darkest 0.15% and the lightest 0.05% of the pixels.
int Spread(const std::vector<int>& levels) {
  std::vector<int> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  return sorted[n - 1 - static_cast<size_t>(0.0005 * double(n))] -
         sorted[static_cast<size_t>(0.0015 * double(n))];
}

// An uncompressed 8-bit grey TIFF at 150 dpi.
void WriteGreyTiff(const std::string& path, const std::vector<int>& levels) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "w"), &TIFFClose);
  ASSERT_TRUE(tif);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 150.0f);
  TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 150.0f);
  TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<uint8_t> row(kWidth);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(levels[y * kWidth + x]);
    ASSERT_EQ(TIFFWriteScanline(tif.get(), row.data(), y, 0), 1);
  }
}

// Whether the drawing's text covers the source pixel nearest to (x, y) of a page w x h, and
// whether that pixel lies inside a block of text or paper (not on the edge of a bar, where
// resampling may put it on either side).
struct Drawn {
  bool text;
  bool inside;
};
Drawn DrawnAt(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  const uint32_t sx = x * kWidth / w;
  const uint32_t sy = y * kHeight / h;
  const bool text = IsText(sx, sy);
  bool inside = true;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = static_cast<int>(sx) + dx;
      const int ny = static_cast<int>(sy) + dy;
      if (nx < 0 || ny < 0 || nx >= int(kWidth) || ny >= int(kHeight)) continue;
      inside = inside && IsText(uint32_t(nx), uint32_t(ny)) == text;
    }
  }
  return {text, inside};
}

TEST(BilevelOracle, BlankPagesStayBlankAndFadedTextStays) {
  testenv::TempDir dir;
  for (const MeasuredPage& page : kPages) {
    const std::vector<int> levels = Draw(page);
    const int spread = Spread(levels);
    EXPECT_GE(spread, page.spreadLow) << page.name;
    EXPECT_LE(spread, page.spreadHigh) << page.name;
    // Which side of the rule the page lies on: only pages with text are stretched.
    EXPECT_EQ(spread >= kLeastStretchedSpread, page.expect == MeasuredPage::kText) << page.name;

    const std::string tiff = dir.File(std::string(page.name) + ".tif");
    WriteGreyTiff(tiff, levels);
    const std::string jpeg = dir.File(std::string(page.name) + ".jpg");
    std::vector<double> rgb;
    for (int level : levels) rgb.insert(rgb.end(), 3, double(level));
    inputs::WritePicture(jpeg, inputs::Encoding::kJpegRgb, kWidth, kHeight, rgb, 150);

    for (const std::string& input : {tiff, jpeg}) {
      for (const char* resolutionMode : {"0", "1"}) {  // resampled to 300 dpi, or relabelled
        const std::string where = input + (resolutionMode[0] == '0' ? ", resampled" : "");
        const std::string result = dir.File("out.tif");
        const testenv::RunResult run = testenv::RunProgram(
            {input, result, "x", "x", "0", "300", resolutionMode, "50"}, dir.path());
        ASSERT_EQ(run.exitCode, 0) << where << "\n" << run.out << run.err;
        std::vector<layout::Picture> pictures;
        std::string error;
        ASSERT_TRUE(layout::PicturesOf(result, &pictures, &error)) << where << ": " << error;
        ASSERT_EQ(pictures.size(), 1u) << where;
        const layout::Picture& shown = pictures[0];
        const uint32_t scale = resolutionMode[0] == '0' ? 2 : 1;
        ASSERT_EQ(shown.width, kWidth * scale) << where;
        ASSERT_EQ(shown.height, kHeight * scale) << where;
        size_t black = 0, judged = 0, wrong = 0;
        for (uint32_t y = 0; y < shown.height; ++y) {
          for (uint32_t x = 0; x < shown.width; ++x) {
            const bool isBlack = shown.rgb[3 * (size_t(y) * shown.width + x)] < 128.0;
            black += isBlack ? 1 : 0;
            const Drawn drawn = DrawnAt(x, y, shown.width, shown.height);
            if (!drawn.inside) continue;
            ++judged;
            wrong += isBlack != drawn.text ? 1 : 0;
          }
        }
        const double blackShare = double(black) / double(shown.width * shown.height);
        switch (page.expect) {
          case MeasuredPage::kWhite:
            EXPECT_LE(blackShare, 0.005) << where << ": a blank page is not blank";
            break;
          case MeasuredPage::kBlack:
            EXPECT_GE(blackShare, 0.995) << where << ": a black page is not black";
            break;
          case MeasuredPage::kText:
            EXPECT_LE(double(wrong) / double(judged), 0.01)
                << where << ": the text is not there as drawn (" << blackShare * 100.0
                << "% black)";
            break;
        }
      }
    }
  }
}

// ---- Pages whose data ends early ----

// The normal scan as a page.
std::vector<double> ScanRgb() {
  std::vector<double> rgb;
  for (int level : Draw(kPages[8])) rgb.insert(rgb.end(), 3, double(level));
  return rgb;
}

// A single-strip page of the codec, whose strip's byte count is then cut to a third: the
// decoder meets the end of the data early.
void WriteStripCutShort(const std::string& path, uint16_t compression, int pages = 1,
                        int cutPage = 0) {
  std::vector<fixture::PageSpec> specs;
  for (int k = 0; k < pages; ++k) {
    fixture::PageSpec page = compression == COMPRESSION_CCITTFAX4
                                 ? fixture::BilevelPage(kWidth, kHeight, 150)
                                 : fixture::GreyPage(kWidth, kHeight, 150, compression);
    page.pattern = fixture::Pattern::kText;
    page.seed = uint32_t(k + 1);
    specs.push_back(page);
  }
  ASSERT_TRUE(fixture::WriteTiff(path, specs, "wl"));
  std::string bytes = fixture::ReadFileBytes(path);
  const size_t entry = fixture::FindEntry(bytes, cutPage, TIFFTAG_STRIPBYTECOUNTS);
  ASSERT_NE(entry, std::string::npos);
  ASSERT_EQ(fixture::ReadLe32(bytes, entry + 4), 1u);  // one strip, its count in the entry
  const uint32_t type = fixture::ReadLe16(bytes, entry + 2);
  const uint32_t count = type == TIFF_SHORT ? fixture::ReadLe16(bytes, entry + 8)
                                            : fixture::ReadLe32(bytes, entry + 8);
  ASSERT_GT(count, 30u);
  if (type == TIFF_SHORT) {
    bytes[entry + 8] = char((count / 3) & 0xff);
    bytes[entry + 9] = char((count / 3) >> 8);
  } else {
    fixture::WriteLe32(bytes, entry + 8, count / 3);
  }
  ASSERT_TRUE(fixture::WriteFileBytes(path, bytes));
}

TEST(DamagedDataOracle, APageWhoseDataEndsEarlyFailsInEveryMode) {
  testenv::TempDir dir;
  const std::string whole = dir.File("whole.jpg");
  inputs::WritePicture(whole, inputs::Encoding::kJpegRgb, kWidth, kHeight, ScanRgb(), 150);
  const std::string jpegBytes = fixture::ReadFileBytes(whole);
  ASSERT_TRUE(
      fixture::WriteFileBytes(dir.File("cut.jpg"), jpegBytes.substr(0, jpegBytes.size() / 3)));
  WriteStripCutShort(dir.File("jpeg-strip.tif"), COMPRESSION_JPEG);
  WriteStripCutShort(dir.File("lzw-strip.tif"), COMPRESSION_LZW);
  WriteStripCutShort(dir.File("deflate-strip.tif"), COMPRESSION_ADOBE_DEFLATE);
  WriteStripCutShort(dir.File("g4-strip.tif"), COMPRESSION_CCITTFAX4);
  WriteStripCutShort(dir.File("document-page-2-cut.tif"), COMPRESSION_JPEG, 3, 1);
  const struct {
    const char* file;
    const char* warning;  // the decoder's words in the log, or empty
  } kInputs[] = {
      {"cut.jpg", "Premature end of JPEG file"},
      {"jpeg-strip.tif", "Premature end of JPEG file"},
      {"lzw-strip.tif", ""},
      {"deflate-strip.tif", ""},
      {"g4-strip.tif", ""},
      {"document-page-2-cut.tif", "Premature end of JPEG file"},
  };
  for (const auto& input : kInputs) {
    for (const char* mode : {"0", "1", "2"}) {
      const std::string where = std::string(input.file) + ", mode " + mode;
      const testenv::RunResult run = testenv::RunProgram(
          {dir.File(input.file), dir.File("out.tif"), "x", "x", mode, "300"}, dir.path());
      EXPECT_EQ(run.exitCode, 1) << where << "\n" << run.out << run.err;
      if (input.warning[0] != '\0') {
        const size_t warning = run.out.find(input.warning);
        ASSERT_NE(warning, std::string::npos) << where << "\n" << run.out;
        EXPECT_NE(
            run.out.find("\nThe page's data ends early or is corrupt, the run fails.\n", warning),
            std::string::npos)
            << where << "\n"
            << run.out;
      }
    }
  }
  // A warning that says nothing of the pixels (a JPEG whose XMP packet does not parse) keeps
  // the run a success.
  const testenv::RunResult xmp = testenv::RunProgram(
      {testenv::CorpusDir() + "/jpeg-exif-200dpi.jpg", dir.File("out.tif"), "x", "x", "0", "300"},
      dir.path());
  EXPECT_EQ(xmp.exitCode, 0) << xmp.out;
  EXPECT_NE(xmp.out.find("Caught warning: "), std::string::npos) << xmp.out;
  EXPECT_EQ(xmp.out.find("The page's data ends early"), std::string::npos) << xmp.out;
}

}  // namespace
