// The pixel oracle: page layouts made in code and the real-world corpus go through split mode,
// the page loop's extraction and conversion in every colour mode, and every page that comes
// out is judged by its decoded pixels against libtiff's decoding of the input page. The program
// runs in process through its own entry (RunJob, the whole of main), with the imaging code
// linked in, so that the page loop's temporary page can be watched as it is converted.
//
// Lossless paths (split mode, the page the loop extracts): the same samples, compared exactly
// in host order, and the same tags that say what the samples mean.
// Conversion: the layout the colour mode promises, 300 dpi, and a picture close to the input's
// (alpha composed on white, resampled like the program when the size changes, made grey by
// Rec. 709 luma where the result is grey): at least kPsnrFloor dB for JPEG pages; for Group 4
// pages at most kBilevelTolerance of the pixels differing from the input thresholded at half
// its range after stretching it to full contrast.
#include <Magick++.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/job_settings.h"
#include "driver/run_job.h"
#include "multipage/multipage_run.h"
#include "support/layout_fixture.h"
#include "support/linked_imaging.h"
#include "support/ojpeg_fixture.h"
#include "support/picture_judge.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using layout::Layout;

// Files of more pixels than this (the larger scans of the corpus) are not converted: their
// split and the page loop's extraction are judged.
constexpr size_t kLargestConverted = 300000;

// Corpus files the oracle cannot judge, and why. Their rows only check that the reason holds:
// libtiff cannot decode the file, or the program refuses it with a reason.
const std::map<std::string, std::string> kCorpusNotJudged = {
    {"bmp-rgb.bmp", "not a TIFF: libtiff cannot decode it"},
    {"gif-palette.gif", "not a TIFF: libtiff cannot decode it"},
    {"jpeg-exif-200dpcm.jpg", "not a TIFF: libtiff cannot decode it"},
    {"jpeg-exif-200dpi.jpg", "not a TIFF: libtiff cannot decode it"},
    {"png-phys-96dpi.png", "not a TIFF: libtiff cannot decode it"},
    {"not-a-tiff-png.tif", "not a TIFF: libtiff cannot open it"},
    {"empty-0-bytes.tif", "empty: libtiff cannot open it"},
    {"bigtiff-header-only-16b.tif", "no directory libtiff can read"},
    {"header-wrong-byte-order.tif", "a header libtiff refuses"},
    {"ifd-unreadable-88b.tif", "no directory libtiff can read"},
    {"zero-dimensions-0x0.tiff", "a directory libtiff refuses"},
    {"missing-stripoffsets.tif", "libtiff cannot decode its strips"},
    {"g4-bad-codeword.tif", "libtiff cannot decode its Group 4 data"},
    {"truncated-jpeg-strips-past-eof.tif", "libtiff cannot read its strips"},
    {"next-ifd-offset-past-eof.tif", "libtiff reports an error reading past its first page"},
    {"multipage-2-thunderscan-none-be.tif", "libtiff reports errors decoding it"},
};

struct Row {
  std::string name;
  std::vector<Layout> pages;  // made in code, at 150 dpi
  // Old-style JPEG pages laid out by hand: this page first, the layouts of pages after it.
  std::vector<ojpeg::Page> oldStyle;
  bool bigEndian = false;
  std::string corpusFile;  // or a file of tests/corpus
  std::string notJudged;   // why the corpus file cannot be judged
};

// Failure messages name the row.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// ---- The table of layouts ----

Layout Bilevel(uint16_t compression, uint16_t photometric = PHOTOMETRIC_MINISWHITE) {
  Layout page;
  page.photometric = photometric;
  page.bitsPerSample = 1;
  page.compression = compression;
  return page;
}

Layout Colour(uint16_t photometric, uint16_t bits, uint16_t compression = COMPRESSION_NONE,
              uint16_t predictor = PREDICTOR_NONE) {
  Layout page;
  page.photometric = photometric;
  page.bitsPerSample = bits;
  page.compression = compression;
  page.predictor = predictor;
  return page;
}

Layout Grey(uint16_t bits, uint16_t format = SAMPLEFORMAT_UINT,
            uint16_t compression = COMPRESSION_NONE, uint16_t predictor = PREDICTOR_NONE) {
  Layout page = Colour(PHOTOMETRIC_MINISBLACK, bits, compression, predictor);
  page.sampleFormat = format;
  return page;
}

Layout With(Layout page, void (*change)(Layout&)) {
  change(page);
  return page;
}

void Tiled(Layout& page) { page.tiled = true; }
void Separate(Layout& page) { page.planarConfig = PLANARCONFIG_SEPARATE; }
void FillOrder2(Layout& page) { page.fillOrder = FILLORDER_LSB2MSB; }
void Alpha(Layout& page) { page.extraSample = EXTRASAMPLE_UNASSALPHA; }
void AssocAlpha(Layout& page) { page.extraSample = EXTRASAMPLE_ASSOCALPHA; }
void ExtraSample(Layout& page) { page.extraSample = EXTRASAMPLE_UNSPECIFIED; }
void MinIsWhite(Layout& page) { page.photometric = PHOTOMETRIC_MINISWHITE; }
void Float(Layout& page) { page.sampleFormat = SAMPLEFORMAT_IEEEFP; }
void Odd(Layout& page) {
  page.width = 21;
  page.height = 13;
}
void Icc(Layout& page) { page.iccProfile = true; }
void Video(Layout& page) { page.videoRange = true; }

Layout YCbCr(uint16_t compression, uint16_t sx, uint16_t sy) {
  Layout page = Colour(PHOTOMETRIC_YCBCR, 8, compression);
  page.subsampleX = sx;
  page.subsampleY = sy;
  return page;
}

Layout G3(uint32_t options) {
  Layout page = Bilevel(COMPRESSION_CCITTFAX3);
  page.group3Options = options;
  return page;
}

// Layouts the table does not make, and why:
// - YCbCr positioning (centred or co-sited chroma): libtiff's decoding ignores it, so no
//   decoded pixel can show whether a copy kept it;
// - palettes of 16 bits, and CMYK with alpha: libtiff has no RGBA conversion for them and
//   scans do not come so;
// - CIE L*a*b*, LogLuv and 12-bit JPEG: not layouts of scanned documents, and not decoded the
//   same way by libtiff and the imaging library;
// - CCITT RLE (2): libtiff cannot write it (the corpus has it);
// - old-style JPEG (6) pages more than one tile wide, or of several pages of their own: the
//   fixture lays out one page by hand (support/ojpeg_fixture.h), and libtiff decodes old-style
//   tiles as one JPEG stream as wide as a tile;
// - the colour profile made in code is a header without colour data: only its carriage through
//   the lossless paths is judged; the conversion treats the page as sRGB.
// Every layout, each in a file of its own in both byte orders where the byte order matters
// (samples wider than 8 bits), otherwise in one.
std::vector<Layout> SinglePageLayouts() {
  const uint16_t kFloat = SAMPLEFORMAT_IEEEFP;
  const uint16_t kInt = SAMPLEFORMAT_INT;
  std::vector<Layout> layouts = {
      // bilevel
      Bilevel(COMPRESSION_NONE),
      Bilevel(COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK),
      With(Bilevel(COMPRESSION_NONE), Odd),
      Bilevel(COMPRESSION_CCITTFAX4),
      With(Bilevel(COMPRESSION_CCITTFAX4), FillOrder2),
      With(Bilevel(COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK), Tiled),
      G3(0),
      G3(GROUP3OPT_2DENCODING),
      With(G3(GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS), FillOrder2),
      With(Bilevel(COMPRESSION_PACKBITS), FillOrder2),
      With(Bilevel(COMPRESSION_LZW), Tiled),
      Bilevel(COMPRESSION_ADOBE_DEFLATE),
      Bilevel(COMPRESSION_JBIG),
      // grey, unsigned
      Grey(2),
      With(Grey(2), MinIsWhite),
      With(Grey(4, SAMPLEFORMAT_UINT, COMPRESSION_LZW), MinIsWhite),
      Grey(8),
      With(Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL), MinIsWhite),
      Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_PACKBITS),
      Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_JPEG),
      With(Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_JPEG), Tiled),
      Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL),
      Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_LZMA),
      Grey(16),
      Grey(16, SAMPLEFORMAT_UINT, COMPRESSION_LZW, PREDICTOR_HORIZONTAL),
      With(Grey(16, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL), Tiled),
      Grey(32),
      Grey(32, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL),
      // grey, signed
      Grey(8, kInt),
      Grey(16, kInt),
      Grey(16, kInt, COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL),
      Grey(32, kInt, COMPRESSION_LZMA),
      With(Grey(8, kInt, COMPRESSION_LZW), Tiled),
      With(Grey(16, kInt), MinIsWhite),
      // grey, floating point
      Grey(16, kFloat),
      Grey(16, kFloat, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT),
      Grey(32, kFloat),
      Grey(32, kFloat, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT),
      With(Grey(64, kFloat, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT), Tiled),
      // grey with alpha
      With(Grey(8), Alpha),
      With(With(Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_LZW), AssocAlpha), Separate),
      With(Grey(16, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE), Alpha),
      // RGB
      Colour(PHOTOMETRIC_RGB, 4, COMPRESSION_LZW),
      Colour(PHOTOMETRIC_RGB, 8),
      With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, PREDICTOR_HORIZONTAL), Separate),
      With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE), Tiled),
      With(With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_PACKBITS), Separate), Tiled),
      Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_JPEG),
      Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL),
      Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_LZMA),
      Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_WEBP),
      With(Colour(PHOTOMETRIC_RGB, 8), Odd),
      With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), Icc),
      Colour(PHOTOMETRIC_RGB, 16),
      With(Colour(PHOTOMETRIC_RGB, 16, COMPRESSION_LZW, PREDICTOR_HORIZONTAL), Separate),
      With(Colour(PHOTOMETRIC_RGB, 16, COMPRESSION_ADOBE_DEFLATE), Tiled),
      With(Colour(PHOTOMETRIC_RGB, 32, COMPRESSION_NONE), Float),
      With(Colour(PHOTOMETRIC_RGB, 32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT), Float),
      // RGB with extra samples
      With(Colour(PHOTOMETRIC_RGB, 8), Alpha),
      With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), AssocAlpha),
      With(With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE), Alpha), Separate),
      With(With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_WEBP), Alpha), Tiled),
      With(Colour(PHOTOMETRIC_RGB, 16, COMPRESSION_NONE), AssocAlpha),
      With(Colour(PHOTOMETRIC_RGB, 8, COMPRESSION_LZW), ExtraSample),
      // palette
      Colour(PHOTOMETRIC_PALETTE, 1),
      Colour(PHOTOMETRIC_PALETTE, 2, COMPRESSION_PACKBITS),
      With(Colour(PHOTOMETRIC_PALETTE, 4, COMPRESSION_LZW), Tiled),
      Colour(PHOTOMETRIC_PALETTE, 8, COMPRESSION_ADOBE_DEFLATE),
      // CMYK
      Colour(PHOTOMETRIC_SEPARATED, 8),
      With(Colour(PHOTOMETRIC_SEPARATED, 8, COMPRESSION_LZW), Separate),
      Colour(PHOTOMETRIC_SEPARATED, 8, COMPRESSION_JPEG),
      With(Colour(PHOTOMETRIC_SEPARATED, 8, COMPRESSION_ADOBE_DEFLATE), Icc),
      With(Colour(PHOTOMETRIC_SEPARATED, 16, COMPRESSION_LZW, PREDICTOR_HORIZONTAL), Tiled),
      // YCbCr
      YCbCr(COMPRESSION_JPEG, 2, 2),
      YCbCr(COMPRESSION_JPEG, 2, 1),
      With(YCbCr(COMPRESSION_JPEG, 1, 1), Tiled),
      YCbCr(COMPRESSION_LZW, 1, 1),
      YCbCr(COMPRESSION_LZW, 2, 1),
      YCbCr(COMPRESSION_LZW, 2, 2),
      With(YCbCr(COMPRESSION_LZW, 2, 2), Video),
      With(YCbCr(COMPRESSION_NONE, 4, 2), Tiled),
      YCbCr(COMPRESSION_ADOBE_DEFLATE, 4, 4),
  };
  return layouts;
}

bool ByteOrderMatters(const Layout& page) { return page.bitsPerSample > 8; }

// Two documents of several pages, one per byte order, mixing layouts, sizes and codecs.
std::vector<Layout> MixedPages() {
  Layout wideGrey = Grey(16, SAMPLEFORMAT_UINT, COMPRESSION_LZW, PREDICTOR_HORIZONTAL);
  Layout smallG4 = With(Bilevel(COMPRESSION_CCITTFAX4), Odd);
  Layout palette = With(Colour(PHOTOMETRIC_PALETTE, 4, COMPRESSION_LZW), Tiled);
  Layout jpeg = With(YCbCr(COMPRESSION_JPEG, 2, 2), Tiled);
  Layout cmyk = With(Colour(PHOTOMETRIC_SEPARATED, 8, COMPRESSION_PACKBITS), Separate);
  Layout floats = With(Grey(32, SAMPLEFORMAT_IEEEFP), Tiled);
  return {wideGrey, smallG4, palette, jpeg, cmyk, floats, G3(GROUP3OPT_2DENCODING)};
}

std::string NameOf(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

// Old-style JPEG pages: YCbCr of each subsampling and grey, in strips and in tiles, alone and
// as the first page of a document that goes on in another layout.
std::vector<Row> OldStyleJpegRows() {
  auto page = [](bool grey, uint16_t sx, uint16_t sy, bool tiled) {
    ojpeg::Page made;
    made.grey = grey;
    made.subsampleX = sx;
    made.subsampleY = sy;
    // Tiles are 16 rows long (a TIFF tile length is a multiple of 16); strips hold one row
    // of JPEG blocks.
    made.rowsPerChunk = tiled || (!grey && sy == 2) ? 16 : 8;
    made.tiled = tiled;
    return made;
  };
  ojpeg::Page odd = page(false, 1, 1, false);
  odd.width = 37;
  odd.height = 29;
  const Layout after = Grey(8, SAMPLEFORMAT_UINT, COMPRESSION_LZW);
  return {
      {"ojpeg_ycbcr22_strips", {}, {page(false, 2, 2, false)}, false, "", ""},
      {"ojpeg_ycbcr21_strips", {}, {page(false, 2, 1, false)}, false, "", ""},
      {"ojpeg_ycbcr11_strips_37x29", {}, {odd}, false, "", ""},
      {"ojpeg_grey_strips", {}, {page(true, 1, 1, false)}, false, "", ""},
      {"ojpeg_ycbcr22_tiles", {}, {page(false, 2, 2, true)}, false, "", ""},
      {"ojpeg_grey_tiles", {}, {page(true, 1, 1, true)}, false, "", ""},
      {"ojpeg_then_grey_lzw", {after}, {page(false, 2, 2, false)}, false, "", ""},
  };
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Layout& page : SinglePageLayouts()) {
    for (bool bigEndian : {false, true}) {
      if (bigEndian && !ByteOrderMatters(page) && page.bitsPerSample != 1) continue;
      // Bilevel layouts: big-endian with fill order 2, little-endian otherwise.
      if (page.bitsPerSample == 1 && bigEndian != (page.fillOrder == FILLORDER_LSB2MSB)) {
        continue;
      }
      rows.push_back(
          {layout::Describe(page) + (bigEndian ? "_be" : "_le"), {page}, {}, bigEndian, "", ""});
    }
  }
  rows.push_back({"mixed_pages_le", MixedPages(), {}, false, "", ""});
  rows.push_back({"mixed_pages_be", MixedPages(), {}, true, "", ""});
  for (Row& row : OldStyleJpegRows()) rows.push_back(std::move(row));
  for (const std::string& file : testenv::CorpusFiles()) {
    const auto notJudged = kCorpusNotJudged.find(file);
    rows.push_back({"corpus_" + NameOf(file),
                    {},
                    {},
                    false,
                    file,
                    notJudged == kCorpusNotJudged.end() ? "" : notJudged->second});
  }
  return rows;
}

// ---- Judging ----

using judge::ProgramRun;
using judge::RunInProcess;

// Appends every page of from to the TIFF at to with libtiff's own copy (tiffcp's way): the
// directories' tags and decoded samples.
bool AppendPages(const std::string& from, const std::string& to) {
  using Handle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;
  Handle in(TIFFOpen(from.c_str(), "r"), &TIFFClose);
  Handle out(TIFFOpen(to.c_str(), "a"), &TIFFClose);
  if (!in || !out) return false;
  do {
    uint32_t width = 0, height = 0, rows = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0;
    TIFFGetField(in.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(in.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_ROWSPERSTRIP, &rows);
    float xres = 0, yres = 0;
    TIFFGetField(in.get(), TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(in.get(), TIFFTAG_YRESOLUTION, &yres);
    TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out.get(), TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(out.get(), TIFFTAG_XRESOLUTION, static_cast<double>(xres));
    TIFFSetField(out.get(), TIFFTAG_YRESOLUTION, static_cast<double>(yres));
    TIFFSetField(out.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<unsigned char> strip(static_cast<size_t>(TIFFStripSize(in.get())));
    for (uint32_t s = 0; s < TIFFNumberOfStrips(in.get()); ++s) {
      const tmsize_t size = TIFFReadEncodedStrip(in.get(), s, strip.data(), -1);
      if (size < 0 || TIFFWriteEncodedStrip(out.get(), s, strip.data(), size) < 0) return false;
    }
    if (!TIFFWriteDirectory(out.get())) return false;
  } while (TIFFReadDirectory(in.get()));
  return true;
}

// Page index of the file through libtiff's RGBA conversion, as DecodePage gives old-style JPEG
// pages: four 8-bit samples per pixel, rows and columns as stored.
std::vector<uint8_t> RgbaSamples(const std::string& path, size_t index) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(index))) return {};
  uint32_t width = 0, height = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  std::vector<uint32_t> raster(size_t(width) * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), orientation, 1)) {
    return {};
  }
  std::vector<uint8_t> samples;
  for (uint32_t pixel : raster) {
    for (uint32_t value : {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel), TIFFGetA(pixel)}) {
      samples.push_back(static_cast<uint8_t>(value));
    }
  }
  return samples;
}

// The part of a page's meaning that a decoded copy keeps: orientation and resolution.
std::string KeptMeaning(const std::string& meaning) {
  const size_t from = meaning.find("orientation ");
  const size_t unit = meaning.find(" unit ", from);
  if (from == std::string::npos || unit == std::string::npos) return meaning;
  return meaning.substr(from, meaning.find(',', unit) - from);
}

void ExpectSamePages(const std::vector<layout::DecodedPage>& source, size_t first,
                     const std::string& copyPath, const std::string& what) {
  std::vector<layout::DecodedPage> copy;
  std::string error;
  ASSERT_TRUE(layout::DecodeFile(copyPath, &copy, &error)) << what << ": " << error;
  ASSERT_LE(first + copy.size(), source.size()) << what << ": more pages than the input";
  for (size_t k = 0; k < copy.size(); ++k) {
    const layout::DecodedPage& want = source[first + k];
    const layout::DecodedPage& got = copy[k];
    if (want.meaning.find(", old-style JPEG as RGBA") != std::string::npos) {
      // libtiff hands out no raw data of old-style JPEG: the lossless paths write the page as
      // libtiff decodes it, which the copy must show exactly, with the tags it keeps.
      EXPECT_EQ(KeptMeaning(got.meaning), KeptMeaning(want.meaning)) << what << ", page " << k;
      EXPECT_EQ(got.meaning.find("photometric 6"), std::string::npos) << what << ": still YCbCr";
      EXPECT_TRUE(RgbaSamples(copyPath, k) == want.samples)
          << what << ", page " << first + k << ": not the pixels libtiff decodes from the input";
      continue;
    }
    EXPECT_EQ(got.meaning, want.meaning) << what << ", page " << first + k;
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    ASSERT_EQ(got.sampleBytes, want.sampleBytes) << what;
    ASSERT_EQ(got.samples.size(), want.samples.size()) << what;
    if (got.samples == want.samples) continue;
    size_t differing = 0;
    size_t firstDifference = 0;
    for (size_t i = 0; i < want.SampleCount(); ++i) {
      if (got.Sample(i) != want.Sample(i) && differing++ == 0) firstDifference = i;
    }
    ADD_FAILURE() << what << ", page " << first + k << ": " << differing << " of "
                  << want.SampleCount() << " samples differ, the first at " << firstDifference
                  << " (" << got.Sample(firstDifference) << " instead of "
                  << want.Sample(firstDifference) << ")";
  }
}

class PixelOracle : public ::testing::TestWithParam<Row> {
 protected:
  // The input file of the row: written in the temporary folder, or the corpus file.
  std::string Input() {
    const Row& row = GetParam();
    if (!row.corpusFile.empty()) return testenv::CorpusDir() + "/" + row.corpusFile;
    const std::string path = dir_.File("in.tif");
    std::string error;
    if (!row.oldStyle.empty()) {
      const std::string bytes = ojpeg::BuildTiff(row.oldStyle[0], &error);
      EXPECT_FALSE(bytes.empty()) << error;
      EXPECT_TRUE(fixture::WriteFileBytes(path, bytes));
      if (!row.pages.empty()) {
        // The later pages are appended to the hand-made file by libtiff.
        const std::string later = dir_.File("later.tif");
        EXPECT_TRUE(layout::WriteLayouts(later, row.pages, false, 150, &error)) << error;
        EXPECT_TRUE(AppendPages(later, path));
      }
      return path;
    }
    EXPECT_TRUE(layout::WriteLayouts(path, row.pages, row.bigEndian, 150, &error)) << error;
    return path;
  }

  void JudgeSplit(const std::string& input, const std::vector<layout::DecodedPage>& source) {
    const std::string pattern = dir_.File("page-%d.tif");
    const ProgramRun run = RunInProcess({input, pattern, "split_tiff"});
    ASSERT_EQ(run.status, 0) << "split mode failed:\n" << run.log;
    if (fixture::FileExists(pattern)) {
      // A file that needs no change is copied whole to the pattern's path.
      ExpectSamePages(source, 0, pattern, "split mode's copy of the whole file");
      return;
    }
    for (size_t k = 0; k < source.size(); ++k) {
      const std::string page = dir_.File("page-" + std::to_string(k) + ".tif");
      ASSERT_TRUE(fixture::FileExists(page)) << page;
      ExpectSamePages(source, k, page, "split page " + std::to_string(k));
      EXPECT_EQ(fixture::CountDirectories(page), 1) << page;
    }
    EXPECT_FALSE(fixture::FileExists(dir_.File("page-" + std::to_string(source.size()) + ".tif")));
  }

  // Runs a conversion (resampled from 150 to 300 dpi or relabelled), keeping the pages the
  // page loop extracts on the way in *extracted when it is given. Without convert, the loop
  // only extracts: no page is converted.
  ProgramRun Convert(const std::string& input, const std::string& result, const std::string& mode,
                     bool upsample, bool resample, std::vector<std::string>* extracted,
                     bool convert = true) {
    linked_imaging::InputWatch watch([&](const std::string& page) {
      if (extracted != nullptr) {
        const std::string kept = dir_.File("extracted-" + std::to_string(extracted->size()));
        EXPECT_TRUE(fixture::WriteFileBytes(kept, fixture::ReadFileBytes(page)));
        extracted->push_back(kept);
      }
      return convert;
    });
    return RunInProcess({input, result, "x", "x", mode, "300", resample ? "0" : "1", "50",
                         upsample ? "1" : "0", "96", "0", "0"});
  }

  void JudgeConversion(const std::string& input, const std::vector<layout::Picture>& pictures,
                       const std::string& mode, bool upsample, bool resample,
                       std::vector<std::string>* extracted) {
    const std::string result = dir_.File("result-" + mode + (upsample ? "u" : "") + ".tif");
    const std::string what = "mode " + mode + (upsample ? " with upsample" : "") +
                             (resample ? ", resampled" : ", relabelled");
    const ProgramRun run = Convert(input, result, mode, upsample, resample, extracted);
    ASSERT_EQ(run.status, 0) << what << " failed:\n" << run.log;
    if (run.log.find("No conversion necessary, only copying the file.") != std::string::npos) {
      // The check found the file conforming (in mode "2" without upsampling it looks at the
      // resolution alone): the promise is then the input unchanged, byte for byte.
      EXPECT_EQ(fixture::ReadFileBytes(result), fixture::ReadFileBytes(input)) << what;
      return;
    }
    const std::vector<multipage::PageInfo> facts = multipage::ReadPages(result);
    ASSERT_EQ(facts.size(), pictures.size()) << what << ": pages of the result\n" << run.log;
    std::vector<layout::Picture> results;
    std::string error;
    ASSERT_TRUE(layout::PicturesOf(result, &results, &error)) << what << ": " << error;
    for (size_t k = 0; k < pictures.size(); ++k) {
      const std::string where = what + ", page " + std::to_string(k);
      const judge::Promise promise = judge::Promised(mode, upsample, judge::ClassOf(pictures[k]));
      EXPECT_EQ(facts[k].compression, promise.compression) << where;
      EXPECT_EQ(facts[k].samples, promise.samples) << where;
      EXPECT_EQ(facts[k].bits, promise.bits) << where;
      EXPECT_EQ(facts[k].extraSamples, 0) << where << ": extra samples";
      EXPECT_EQ(facts[k].resolutionUnit, RESUNIT_INCH) << where;
      EXPECT_EQ(facts[k].xResolution, 300.0f) << where;
      EXPECT_EQ(facts[k].yResolution, 300.0f) << where;

      // Both as a reader that honours their orientation shows them.
      layout::Picture reference = layout::Viewed(pictures[k]);
      const layout::Picture shown = layout::Viewed(results[k]);
      if (!GetParam().corpusFile.empty() || resample) {
        if (shown.width != reference.width || shown.height != reference.height) {
          reference = judge::Resampled(reference, shown.width, shown.height);
        }
      }
      if (resample && GetParam().corpusFile.empty()) {
        EXPECT_EQ(results[k].width, pictures[k].width * 2) << where;
        EXPECT_EQ(results[k].height, pictures[k].height * 2) << where;
      }
      judge::ExpectLike(reference, shown, promise, where);
    }
  }

  testenv::TempDir dir_;
};

TEST_P(PixelOracle, PagesDecodeToTheInputsPixels) {
  const std::string input = Input();
  std::vector<layout::DecodedPage> source;
  std::string error;
  if (!GetParam().notJudged.empty()) {
    if (!layout::DecodeFile(input, &source, &error)) return;  // nothing to compare with
    const ProgramRun run = RunInProcess({input, dir_.File("page-%d.tif"), "split_tiff"});
    EXPECT_NE(run.status, 0) << GetParam().notJudged << ": yet libtiff decodes it and split mode "
                             << "ends well; judge it instead";
    EXPECT_NE(run.log.find("Error in module "), std::string::npos) << run.log;
    return;
  }
  ASSERT_TRUE(layout::DecodeFile(input, &source, &error))
      << "libtiff cannot decode the input (name it with the reason in kCorpusNotJudged): " << error;
  JudgeSplit(input, source);

  // The pages of the first run that extracts any (a conforming input is copied instead).
  std::vector<std::string> extracted;
  size_t pixels = 0;
  for (const layout::DecodedPage& page : source) pixels += size_t(page.width) * page.height;
  if (pixels > kLargestConverted) {
    // Not converted: six conversions of pages this size take seconds each. The page loop
    // still extracts every page.
    for (const std::string mode : {"2", "0"}) {  // one of the two is not met by the input
      if (!extracted.empty()) break;
      const ProgramRun run =
          Convert(input, dir_.File("result.tif"), mode, mode == "2", false, &extracted, false);
      EXPECT_EQ(run.status, 0) << run.log;
    }
  } else {
    std::vector<layout::Picture> pictures;
    ASSERT_TRUE(layout::PicturesOf(input, &pictures, &error)) << "no reference picture: " << error;
    for (const std::string mode : {"0", "1", "2"}) {
      for (bool upsample : {false, true}) {
        JudgeConversion(input, pictures, mode, upsample, upsample,
                        extracted.empty() ? &extracted : nullptr);
      }
    }
  }
  ASSERT_EQ(extracted.size(), source.size()) << "pages the page loop extracted";
  for (size_t k = 0; k < extracted.size(); ++k) {
    ExpectSamePages(source, k, extracted[k], "page " + std::to_string(k) + " the loop extracted");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelOracle, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
