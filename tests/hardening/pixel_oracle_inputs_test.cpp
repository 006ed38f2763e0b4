// The pixel oracle for what a converted page carries besides its pixels: inputs other than
// TIFF take the colour class their pixels have, whatever their file stores (a 1-bit BMP, a
// palette or 1-bit PNG of black and white, an RGB PNG or JPEG of grey), in every colour mode;
// a page carries the resolution and unit its result line reports, also for inputs without
// resolution or without a unit; the pages of a converted document say which page of how many
// they are; a page at the requested resolution is copied only in a layout that archive readers
// take, any other is converted (or fails with its reason), never copied.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "convert/image_inputs.h"
#include "support/hostile_tiff.h"
#include "support/layout_fixture.h"
#include "support/ojpeg_fixture.h"
#include "support/picture_judge.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using layout::Layout;

Layout Page(uint16_t photometric, uint16_t bits, uint16_t compression = COMPRESSION_NONE) {
  Layout page;
  page.photometric = photometric;
  page.bitsPerSample = bits;
  page.compression = compression;
  page.width = 48;
  page.height = 32;
  return page;
}

// The picture the fixture draws for a layout: bars for bilevel, ramps for grey and colour.
layout::Picture DrawnPicture(const Layout& page, const testenv::TempDir& dir) {
  const std::string path = dir.File("drawn.tif");
  std::string error;
  std::vector<layout::Picture> pictures;
  EXPECT_TRUE(layout::WriteLayouts(path, {page}, false, 150, &error)) << error;
  EXPECT_TRUE(layout::PicturesOf(path, &pictures, &error)) << error;
  return pictures.empty() ? layout::Picture() : pictures[0];
}

// The colour word of the run's input line: "B/W", "Grey" or "Color".
std::string InputWord(const std::string& log) {
  const size_t line = log.find("Input:  Resolution ");
  if (line == std::string::npos) return "";
  const size_t end = log.find(")\n", line);
  const size_t open = log.rfind('(', end);
  return end == std::string::npos ? "" : log.substr(open + 1, end - open - 1);
}

TEST(InputClassOracle, InputsTakeTheClassTheirPixelsHave) {
  testenv::TempDir dir;
  const Layout bilevel = Page(PHOTOMETRIC_MINISWHITE, 1);
  const Layout grey = Page(PHOTOMETRIC_MINISBLACK, 8);
  const Layout colour = Page(PHOTOMETRIC_RGB, 8);
  const struct {
    const char* file;
    Layout drawn;
    inputs::Encoding encoding;
    judge::PictureClass expected;
    const char* word;
  } kInputs[] = {
      {"bilevel-1bit.bmp", bilevel, inputs::Encoding::kBmp1Bit, judge::PictureClass::kBilevel,
       "B/W"},
      {"bilevel-palette.png", bilevel, inputs::Encoding::kPngPalette, judge::PictureClass::kBilevel,
       "B/W"},
      {"bilevel-1bit-grey.png", bilevel, inputs::Encoding::kPng1BitGrey,
       judge::PictureClass::kBilevel, "B/W"},
      {"grey-palette.png", grey, inputs::Encoding::kPngPalette, judge::PictureClass::kGrey, "Grey"},
      {"grey-rgb.png", grey, inputs::Encoding::kPngRgb, judge::PictureClass::kGrey, "Grey"},
      {"grey-rgb.jpg", grey, inputs::Encoding::kJpegRgb, judge::PictureClass::kGrey, "Grey"},
      {"colour-rgb.png", colour, inputs::Encoding::kPngRgb, judge::PictureClass::kColour, "Color"},
      {"colour-palette.png", colour, inputs::Encoding::kPngPalette, judge::PictureClass::kColour,
       "Color"},
  };
  for (const auto& input : kInputs) {
    const layout::Picture picture = DrawnPicture(input.drawn, dir);
    const std::string path = dir.File(input.file);
    inputs::WritePicture(path, input.encoding, picture.width, picture.height, picture.rgb, 150);
    for (const std::string mode : {"0", "1", "2"}) {
      for (const bool upsample : {false, true}) {
        const std::string where =
            std::string(input.file) + ", mode " + mode + (upsample ? " with upsample" : "");
        // At its own 150 dpi: the page keeps its pixels.
        const std::string result = dir.File("out.tif");
        const judge::ProgramRun run = judge::RunInProcess(
            {path, result, "x", "x", mode, "150", "1", "50", upsample ? "1" : "0", "10"});
        ASSERT_EQ(run.status, 0) << where << "\n" << run.log;
        EXPECT_EQ(InputWord(run.log), input.word) << where << "\n" << run.log;
        const judge::Promise promise = judge::Promised(mode, upsample, input.expected);
        const std::vector<judge::PageTags> tags = judge::TagsOf(result);
        ASSERT_EQ(tags.size(), 1u) << where;
        EXPECT_EQ(tags[0].compression, promise.compression) << where;
        EXPECT_EQ(tags[0].samples, promise.samples) << where;
        EXPECT_EQ(tags[0].bits, promise.bits) << where;
        const std::vector<layout::Picture> shown = judge::ViewedPictures(result);
        ASSERT_EQ(shown.size(), 1u) << where;
        judge::ExpectLike(picture, shown[0], promise, where);
      }
    }
  }
}

// The density of the run's result line ("Density 300x300"): x and y, or -1 when there is none.
std::pair<float, float> ResultDensity(const std::string& log) {
  const size_t line = log.find("Result: Resolution ");
  if (line == std::string::npos) return {-1.0f, -1.0f};
  int x = -1, y = -1;
  if (std::sscanf(log.c_str() + log.find(", Density ", line), ", Density %dx%d", &x, &y) != 2) {
    return {-1.0f, -1.0f};
  }
  return {float(x), float(y)};
}

// Inputs without resolution, or with one without a unit, at the requests 72 and 300: the page
// carries, per inch, exactly the density its result line reports; so a second run with the
// same settings finds it conforming and copies it.
TEST(ResolutionOracle, APageCarriesTheResolutionItsResultLineReports) {
  testenv::TempDir dir;
  // Uncompressed, so that no request finds it conforming in mode 0.
  Layout page = Page(PHOTOMETRIC_MINISWHITE, 1);
  std::string error;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("none.tif"), {page}, false, 0, &error)) << error;
  page.resolutionUnit = RESUNIT_NONE;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("unitless-300.tif"), {page}, false, 300, &error))
      << error;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("unitless-72.tif"), {page}, false, 72, &error))
      << error;
  const layout::Picture picture = DrawnPicture(Page(PHOTOMETRIC_MINISBLACK, 8), dir);
  inputs::WritePicture(dir.File("none.png"), inputs::Encoding::kPngRgb, picture.width,
                       picture.height, picture.rgb, 0);  // no pHYs chunk
  for (const char* input : {"none.tif", "unitless-300.tif", "unitless-72.tif", "none.png"}) {
    for (const char* request : {"72", "300"}) {
      for (const char* mode : {"0", "2"}) {  // resampled, or left alone
        const std::string where =
            std::string(input) + " at " + request + ", resolution mode " + mode;
        const std::string result = dir.File("out.tif");
        // The lowest plausible resolution 10: 72 dpi at the request 300 is resampled or left.
        const std::vector<std::string> args = {dir.File(input), result, "x",  "x", "0",
                                               request,         mode,   "50", "0", "10"};
        const judge::ProgramRun run = judge::RunInProcess(args);
        ASSERT_EQ(run.status, 0) << where << "\n" << run.log;
        const std::pair<float, float> density = ResultDensity(run.log);
        const std::vector<judge::PageTags> tags = judge::TagsOf(result);
        ASSERT_EQ(tags.size(), 1u) << where;
        EXPECT_EQ(tags[0].xResolution, density.first) << where << "\n" << run.log;
        EXPECT_EQ(tags[0].yResolution, density.second) << where;
        EXPECT_EQ(tags[0].resolutionUnit, RESUNIT_INCH) << where;
        if (density.first == std::stof(request)) {
          const std::string again = dir.File("again.tif");
          const judge::ProgramRun second =
              judge::RunInProcess({result, again, "x", "x", "0", request, mode, "50", "0", "10"});
          EXPECT_NE(second.log.find("No conversion necessary, only copying the file."),
                    std::string::npos)
              << where << ": the result is converted again\n"
              << second.log;
        }
      }
    }
  }
}

// A document of three pages converted page by page: page k of 3 and the page bit on each; a
// document of one page says page 0 of 1 and has no page bit, as a single image.
TEST(PageNumberOracle, PagesOfAConvertedDocumentSayWhichOfHowMany) {
  testenv::TempDir dir;
  const Layout pages[] = {Page(PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4),
                          Page(PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW),
                          Page(PHOTOMETRIC_RGB, 8, COMPRESSION_JPEG)};
  std::string error;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("three.tif"), {pages[0], pages[1], pages[2]}, true, 150,
                                   &error))
      << error;
  ASSERT_TRUE(layout::WriteLayouts(dir.File("one.tif"), {pages[1]}, false, 150, &error)) << error;
  for (const char* mode : {"0", "2"}) {
    const std::string result = dir.File(std::string("three-") + mode + ".tif");
    const judge::ProgramRun run =
        judge::RunInProcess({dir.File("three.tif"), result, "x", "x", mode, "300"});
    ASSERT_EQ(run.status, 0) << run.log;
    const std::vector<judge::PageTags> tags = judge::TagsOf(result);
    ASSERT_EQ(tags.size(), 3u) << run.log;
    for (uint16_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(tags[k].hasPageNumber) << "mode " << mode << ", page " << k;
      EXPECT_EQ(tags[k].pageNumber, k) << "mode " << mode;
      EXPECT_EQ(tags[k].pageCount, 3) << "mode " << mode << ", page " << k;
      EXPECT_EQ(tags[k].subfileType, uint32_t(FILETYPE_PAGE)) << "mode " << mode << ", " << k;
    }
    // The pages still decode, each to its own size.
    EXPECT_EQ(judge::ViewedPictures(result).size(), 3u);
  }
  const std::string single = dir.File("single.tif");
  ASSERT_EQ(judge::RunInProcess({dir.File("one.tif"), single, "x", "x", "1", "300"}).status, 0);
  const std::vector<judge::PageTags> tags = judge::TagsOf(single);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].pageNumber, 0);
  EXPECT_EQ(tags[0].pageCount, 1);
  EXPECT_EQ(tags[0].subfileType, 0u);
}

// Pages at the requested resolution in modes 1 and 2 without upsample, which the check once
// copied whatever their layout, run through the executable. Layouts archive readers cannot
// take are converted: the result is a page of the mode's layout showing the input's picture
// (as libtiff decodes it), or, where libtiff cannot decode the input either, the run fails with
// the reason and leaves no result. LZW and uncompressed 8-bit grey pages are still copied.
TEST(ArchiveLayoutOracle, OnlyLayoutsArchiveReadersTakeAreCopied) {
  testenv::RunFolders folders;
  const testenv::TempDir& dir = folders.work;
  auto layoutFile = [](Layout page) {
    return [page](const std::string& path) {
      std::string error;
      return layout::WriteLayouts(path, {page}, false, 300, &error);
    };
  };
  Layout floatRgb = Page(PHOTOMETRIC_RGB, 16);
  floatRgb.sampleFormat = SAMPLEFORMAT_IEEEFP;
  Layout rgba4 = Page(PHOTOMETRIC_RGB, 4, COMPRESSION_LZW);
  rgba4.extraSample = EXTRASAMPLE_UNASSALPHA;
  const struct {
    const char* name;
    std::function<bool(const std::string&)> write;
    bool copied;     // a layout archive readers take: the input, byte for byte
    bool decodable;  // libtiff decodes it: converted with exit 0
  } cases[] = {
      {"grey8_lzw", layoutFile(Page(PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW)), true, true},
      {"grey8_none", layoutFile(Page(PHOTOMETRIC_MINISBLACK, 8)), true, true},
      {"rgb16_float", layoutFile(floatRgb), false, true},
      {"rgba4_lzw", layoutFile(rgba4), false, true},
      {"ojpeg_ycbcr_strips",
       [](const std::string& path) {
         ojpeg::Page page;
         page.dpi = 300;
         std::string error;
         const std::string bytes = ojpeg::BuildTiff(page, &error);
         return !bytes.empty() && fixture::WriteFileBytes(path, bytes);
       },
       false, true},
      {"g3_without_eol",
       [](const std::string& path) {
         fixture::PageSpec page = fixture::BilevelPage(64, 48, 300, COMPRESSION_CCITTFAX3);
         page.pattern = fixture::Pattern::kText;
         page.extraTags = [](TIFF* tif) {
           TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NOEOL | FAXMODE_BYTEALIGN);
         };
         return fixture::WriteTiff(path, {page});
       },
       false, false},
      {"strip_without_bytes",
       [](const std::string& path) {
         hostile::RawPage page = hostile::GreyRawPage(16, 16, 4);
         page.stripByteCounts = {64, 0, 64, 64};
         return fixture::WriteFileBytes(path, hostile::BuildTiff({page}));
       },
       false, false},
  };
  for (const auto& c : cases) {
    const std::string input = dir.File(std::string(c.name) + ".tif");
    ASSERT_TRUE(c.write(input)) << c.name;
    for (const char* mode : {"1", "2"}) {
      const std::string where = std::string(c.name) + " in mode " + mode;
      const std::string result = dir.File(std::string(c.name) + "-" + mode + ".out.tif");
      const testenv::RunResult run =
          testenv::RunIn(folders, {input, result, "x", "x", mode, "300", "0", "50", "0", "96"});
      const std::string log = run.out + run.err;
      const bool copiedWhole =
          log.find("No conversion necessary, only copying the file.") != std::string::npos;
      EXPECT_EQ(copiedWhole, c.copied) << where << "\n" << log;
      if (c.copied) {
        EXPECT_EQ(run.exitCode, 0) << where;
        EXPECT_EQ(fixture::ReadFileBytes(result), fixture::ReadFileBytes(input)) << where;
        continue;
      }
      EXPECT_NE(log.find("Conversion to a layout archive readers take is necessary.\n"),
                std::string::npos)
          << where << "\n"
          << log;
      if (!c.decodable) {
        // Not a copy: no result, and a reason in libtiff's or ImageMagick's words.
        EXPECT_NE(run.exitCode, 0) << where << "\n" << log;
        EXPECT_FALSE(fixture::FileExists(result)) << where;
        EXPECT_TRUE(log.find("Error in module ") != std::string::npos ||
                    log.find("Caught exception: ") != std::string::npos)
            << where << "\n"
            << log;
        continue;
      }
      ASSERT_EQ(run.exitCode, 0) << where << "\n" << log;
      std::vector<layout::Picture> pictures;
      std::string error;
      ASSERT_TRUE(layout::PicturesOf(input, &pictures, &error)) << where << ": " << error;
      const std::vector<layout::Picture> results = judge::ViewedPictures(result);
      ASSERT_EQ(results.size(), 1u) << where;
      const judge::Promise promise =
          judge::Promised(mode, false, judge::ClassOf(layout::Viewed(pictures[0])));
      const std::vector<judge::PageTags> tags = judge::TagsOf(result);
      ASSERT_EQ(tags.size(), 1u) << where;
      EXPECT_EQ(tags[0].compression, promise.compression) << where;
      judge::ExpectLike(layout::Viewed(pictures[0]), results[0], promise, where);
    }
  }
}

}  // namespace
