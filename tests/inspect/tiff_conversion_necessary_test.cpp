// The conversion-necessity check: its rules, its page counting and its log, on fixture files.
#include "inspect/tiff_conversion_necessary.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/job_settings.h"
#include "core/tiff_handlers.h"
#include "support/hostile_tiff.h"
#include "support/layout_fixture.h"
#include "support/ojpeg_fixture.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using fixture::BilevelPage;
using fixture::GreyPage;
using fixture::PageSpec;
using fixture::RgbPage;

struct CheckSettings {
  const char* color;
  int32_t resolution;
  int32_t upsample = 0;
  int32_t minResolution = 96;
  int32_t maxPrintSize = 0;
  int32_t pageSize = -1;
};

struct CheckCase {
  const char* name;
  CheckSettings settings;
  std::vector<PageSpec> pages;  // empty: the input does not exist
  bool necessary;
  int32_t pageCount;
  // The "Resolution: " line that must appear once; "" when none may appear.
  std::string resolutionLine;
};

PageSpec WithResolution(PageSpec page, float x, float y) {
  page.xResolution = x;
  page.yResolution = y;
  return page;
}

PageSpec WithoutResolution(PageSpec page) {
  page.hasResolution = false;
  return page;
}

std::vector<PageSpec> Pages(int count, const PageSpec& page) {
  return std::vector<PageSpec>(static_cast<size_t>(count), page);
}

void ApplySettings(const CheckSettings& s) {
  ResetJobState();
  gSettings.sRequestedColor = s.color;
  gSettings.nRequestedResolution = s.resolution;
  gSettings.nColorUpsample = s.upsample;
  gSettings.mindxResolution = s.minResolution;
  gSettings.nMaxPrintSize = s.maxPrintSize;
  gSettings.nPageSize = s.pageSize;
}

struct CheckRun {
  bool necessary = false;
  int32_t pageCount = -1;
  std::string log;
};

// Runs the check with the program's libtiff handlers, so that libtiff's messages join the log.
CheckRun RunCheck(const std::string& path) {
  CheckRun run;
  InstallTiffHandlers();
  testenv::CaptureOutput capture;
  run.necessary = TiffConversionNecessary(path, run.pageCount);
  run.log = capture.Stdout();
  return run;
}

size_t CountOccurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

const PageSpec kG4 = BilevelPage(64, 48, 300);

std::vector<CheckCase> Cases() {
  PageSpec bad = BilevelPage(64, 48, 300, COMPRESSION_NONE);
  std::vector<PageSpec> lastBad = Pages(3, kG4);
  lastBad[2] = bad;
  std::vector<PageSpec> firstBad = Pages(5, kG4);
  firstBad[0] = bad;
  PageSpec grey = GreyPage(40, 30, 300, COMPRESSION_LZW);
  PageSpec wide = BilevelPage(2550, 2000, 300);
  return {
      {"ConformingG4Page", {"0", 300}, {kG4}, false, 1, ""},
      {"FractionalResolutionTruncates",
       {"0", 300},
       {WithResolution(kG4, 299.9f, 300)},
       true,
       1,
       ""},
      {"UnequalResolutionIsNotAcceptable",
       {"0", 300},
       {WithResolution(kG4, 300, 200)},
       true,
       1,
       ""},
      {"LowerPlausibleResolutionIsAcceptable",
       {"0", 300},
       {BilevelPage(1700, 2200, 200)},
       true,
       1,
       "Resolution: 200, width:1700, height:2200..."},
      {"NarrowPageAbove200DpiIsNotAcceptable",
       {"0", 300},
       {BilevelPage(1400, 2000, 240)},
       true,
       1,
       ""},
      {"ShortPageAbove200DpiIsNotAcceptable",
       {"0", 300},
       {BilevelPage(1500, 1999, 240)},
       true,
       1,
       ""},
      {"SmallPageAtLowResolutionIsAcceptable",
       {"0", 300},
       {BilevelPage(40, 30, 100)},
       true,
       1,
       "Resolution: 100, width:40, height:30..."},
      {"ResolutionBelowMinimumIsNotAcceptable",
       {"0", 300, 0, 150},
       {BilevelPage(40, 30, 100)},
       true,
       1,
       ""},
      {"ResolutionAboveRequestIsNotAcceptable",
       {"0", 150},
       {BilevelPage(40, 30, 180)},
       true,
       1,
       ""},
      {"PrintedWidthCountsWholeInchesWithinLimit",
       {"0", 600, 0, 96, 21},
       {wide},
       true,
       1,
       "Resolution: 300, width:2550, height:2000..."},
      {"PrintedWidthCountsWholeInchesBeyondLimit", {"0", 600, 0, 96, 20}, {wide}, true, 1, ""},
      {"UncompressedPageNeedsG4", {"0", 300}, {bad}, true, 1, ""},
      {"GreyLzwWithoutUpsampleNeedsNothing", {"1", 300}, {grey}, false, 1, ""},
      {"GreyLzwWithUpsampleNeedsJpeg", {"1", 300, 1}, {grey}, true, 1, ""},
      {"JpegGreyWithUpsampleNeedsNothing",
       {"1", 300, 1},
       {GreyPage(16, 16, 300, COMPRESSION_JPEG)},
       false,
       1,
       ""},
      {"RgbIsNotGrey", {"1", 300}, {RgbPage(40, 30, 300)}, true, 1, ""},
      {"SixteenBitGreyIsNotGrey",
       {"1", 300},
       {[] {
         PageSpec p = GreyPage(8, 8, 300);
         p.bitsPerSample = 16;
         return p;
       }()},
       true,
       1,
       ""},
      {"GreyWithUpsampleNeedsColour", {"2", 300, 1, 96, 0}, {GreyPage(40, 30, 300)}, true, 1, ""},
      {"GreyWithoutUpsampleStaysAsItIs", {"2", 300}, {GreyPage(40, 30, 300)}, false, 1, ""},
      {"RgbJpegWithUpsampleNeedsNothing",
       {"2", 300, 1},
       {RgbPage(16, 16, 300, COMPRESSION_JPEG)},
       false,
       1,
       ""},
      {"ColourModeTextMustMatchExactly", {"00", 300}, {bad}, false, 1, ""},
      {"FivePagesFirstBadStopsAtTwo", {"0", 300}, firstBad, true, 2, ""},
      {"ThreePagesOnlyLastBadReadsThree", {"0", 300}, lastBad, true, 3, ""},
      {"ThreeConformingPagesReadsThree", {"0", 300}, Pages(3, kG4), false, 3, ""},
      {"PageWithoutResolutionKeepsEarlierPages",
       {"0", 300},
       {kG4, WithoutResolution(kG4)},
       false,
       2,
       ""},
      {"FirstPageWithoutResolutionUsesZero", {"0", 300}, {WithoutResolution(kG4)}, true, 1, ""},
      {"FirstPageWithoutResolutionIsExactForZeroRequest",
       {"", 0},
       {WithoutResolution(kG4)},
       false,
       1,
       ""},
      {"ZeroResolutionInPrintSizeTestIsNotAcceptable",
       {"0", 300, 0, 0, 21},
       {WithResolution(kG4, 0, 0)},
       true,
       1,
       ""},
      {"ZeroResolutionWithoutPrintSizeLimitFollowsTheOtherRules",
       {"0", 300, 0, 0, 0},
       {WithResolution(kG4, 0, 0)},
       true,
       1,
       "Resolution: 0, width:64, height:48..."},
      {"HugeResolutionSaturates", {"0", 300}, {WithResolution(kG4, 4e9f, 4e9f)}, true, 1, ""},
      // A page that states one resolution has square pixels.
      {"ZeroYResolutionIsTheXResolution", {"0", 300}, {WithResolution(kG4, 300, 0)}, false, 1, ""},
      {"ZeroXResolutionIsTheYResolution", {"0", 300}, {WithResolution(kG4, 0, 300)}, false, 1, ""},
      {"ZeroYResolutionBelowTheRequest",
       {"0", 300},
       {WithResolution(BilevelPage(1700, 2200, 200), 200, 0)},
       true,
       1,
       "Resolution: 200, width:1700, height:2200..."},
      // With a paper size requested, the page must have that size at the requested resolution.
      {"ConformingPageOfAnotherSizeNeedsThePaperSize", {"0", 300, 0, 96, 0, 3}, {kG4}, true, 1, ""},
      {"PageOfThePaperSizeNeedsNothing",
       {"0", 300, 0, 96, 0, 3},
       {BilevelPage(2490, 3510, 300)},
       false,
       1,
       ""},
      {"PaperSizeOutsideTheTableIsNoRequest", {"0", 300, 0, 96, 0, 5}, {kG4}, false, 1, ""},
      {"MissingFileIsNotNecessaryWithNoPages", {"0", 300}, {}, false, 0, ""},
  };
}

TEST(TiffConversionNecessary, RulesAndPageCounting) {
  for (const CheckCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    const std::string path = dir.File("in.tif");
    if (!c.pages.empty()) {
      ASSERT_TRUE(fixture::WriteTiff(path, c.pages));
    }
    ApplySettings(c.settings);

    const CheckRun run = RunCheck(path);

    EXPECT_EQ(run.necessary, c.necessary);
    EXPECT_EQ(run.pageCount, c.pageCount);
    EXPECT_EQ(CountOccurrences(run.log, "TiffConversionNecessary, Input: "),
              static_cast<size_t>(c.pageCount));
    if (c.resolutionLine.empty()) {
      EXPECT_EQ(run.log.find("Resolution: "), std::string::npos) << run.log;
    } else {
      EXPECT_EQ(CountOccurrences(run.log, "\n" + c.resolutionLine + "\n"), 1u) << run.log;
    }
    // The check never writes the exit code itself.
    if (!c.pages.empty()) {
      EXPECT_EQ(nExitCode, 0);
    }
  }
}

// The page's lines as the check writes them for a page whose tags are all set.
std::string PageLog(const std::string& path, int page, const std::string& tags) {
  return "\nTiffConversionNecessary, Input: " + path + ", Page: " + std::to_string(page) + "\n" +
         tags;
}

TEST(TiffConversionNecessary, WholeLogOfTypicalPages) {
  const PageSpec g4 = BilevelPage(64, 48, 300);
  const PageSpec none = BilevelPage(64, 48, 300, COMPRESSION_NONE);
  const std::string g4Tags =
      "xRes: 300\nyRes: 300\nxWidth: 64\nxLength: 48\nnCompression: 4\n"
      "nPhotoMetric: 0\nnSamplePerPixel: 1\nnBitsPerSample: 1\n";
  const struct {
    const char* name;
    CheckSettings settings;
    std::vector<PageSpec> pages;
    std::string log;  // "$IN" stands for the input path
  } cases[] = {
      {"ConformingPage", {"0", 300}, {g4}, PageLog("$IN", 1, g4Tags)},
      {"TruncatedResolution",
       {"0", 300},
       {WithResolution(g4, 299.9f, 300)},
       PageLog("$IN", 1,
               "xRes: 299\nyRes: 300\nxWidth: 64\nxLength: 48\nnCompression: 4\n"
               "nPhotoMetric: 0\nnSamplePerPixel: 1\nnBitsPerSample: 1\n")},
      {"G4RuleThenPageTwoWithoutResolution",
       {"0", 300},
       {none, WithoutResolution(g4), g4},
       PageLog("$IN", 1,
               "xRes: 300\nyRes: 300\nxWidth: 64\nxLength: 48\nnCompression: 1\n"
               "\nCompression: 1, not 4 (G4)\nConversion to G4 is necessary. \n"
               "nPhotoMetric: 0\nnSamplePerPixel: 1\nnBitsPerSample: 1\n") +
           PageLog("$IN", 2,
                   "xWidth: 64\nxLength: 48\nnCompression: 4\n"
                   "nPhotoMetric: 0\nnSamplePerPixel: 1\nnBitsPerSample: 1\n")},
      {"AcceptableResolution",
       {"0", 300},
       {BilevelPage(1700, 2200, 200)},
       PageLog("$IN", 1,
               "xRes: 200\nyRes: 200\nxWidth: 1700\nxLength: 2200\n"
               "Resolution: 200, width:1700, height:2200...\nnCompression: 4\n"
               "nPhotoMetric: 0\nnSamplePerPixel: 1\nnBitsPerSample: 1\n")},
      {"JpegAndGreyRulesTogether",
       {"1", 300, 1},
       {RgbPage(8, 8, 300, COMPRESSION_LZW)},
       PageLog("$IN", 1,
               "xRes: 300\nyRes: 300\nxWidth: 8\nxLength: 8\nnCompression: 5\n"
               "\nCompression: 5, not 7 (JPEG)\n"
               "nPhotoMetric: 2\nnSamplePerPixel: 3\nnBitsPerSample: 8\n"
               "\nNot grey, conversion to JPEG grey-scale is necessary. \n")},
      {"ColourRule",
       {"2", 300, 1},
       {GreyPage(8, 8, 300, COMPRESSION_JPEG)},
       PageLog("$IN", 1,
               "xRes: 300\nyRes: 300\nxWidth: 8\nxLength: 8\nnCompression: 7\n"
               "nPhotoMetric: 1\nnSamplePerPixel: 1\nnBitsPerSample: 8\n"
               "\nNot color, however upsample to color is requested. \n")},
      {"PaperSizeRule",
       {"0", 300, 0, 96, 0, 0},
       {g4},
       PageLog("$IN", 1,
               g4Tags + "\nSize: 64x48, not 2550x3300 (paper size 0)\n"
                        "Scaling to the paper size is necessary.\n")},
      {"LayoutRule",
       {"2", 300},
       {[] {
         PageSpec p = RgbPage(8, 8, 300);
         p.bitsPerSample = 16;
         p.sampleFormat = SAMPLEFORMAT_IEEEFP;
         return p;
       }()},
       PageLog("$IN", 1,
               "xRes: 300\nyRes: 300\nxWidth: 8\nxLength: 8\nnCompression: 1\n"
               "nPhotoMetric: 2\nnSamplePerPixel: 3\nnBitsPerSample: 16\n"
               "\nSample format: 3, not unsigned integers\n"
               "Bits per sample: 16, not 1 or 8 (16 for grey)\n"
               "Conversion to a layout archive readers take is necessary.\n")},
      {"HugeResolution",
       {"0", 300},
       {WithResolution(g4, 4e9f, 4e9f)},
       PageLog("$IN", 1,
               "xRes: 2147483647\nyRes: 2147483647\nxWidth: 64\nxLength: 48\nnCompression: 4\n"
               "nPhotoMetric: 0\nnSamplePerPixel: 1\nnBitsPerSample: 1\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    const std::string path = dir.File("in.tif");
    ASSERT_TRUE(fixture::WriteTiff(path, c.pages));
    ApplySettings(c.settings);
    EXPECT_EQ(RunCheck(path).log, testenv::ReplaceAll(c.log, "$IN", path));
  }
}

// Pages of every layout that archive readers take pass the check in a colour mode that keeps
// them; any other layout needs conversion, with its reasons in the log.
TEST(TiffConversionNecessary, LayoutsThatArchiveReadersTake) {
  auto pageOf = [](uint16_t photometric, uint16_t bits, uint16_t samples, uint16_t compression) {
    PageSpec p = GreyPage(16, 16, 300, compression);
    p.photometric = photometric;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    return p;
  };
  auto file = [](const PageSpec& page) {
    return [page](const std::string& path) { return fixture::WriteTiff(path, {page}); };
  };
  PageSpec floatRgb = pageOf(PHOTOMETRIC_RGB, 16, 3, COMPRESSION_NONE);
  floatRgb.sampleFormat = SAMPLEFORMAT_IEEEFP;
  PageSpec signedGrey = GreyPage(16, 16, 300);
  signedGrey.sampleFormat = SAMPLEFORMAT_INT;
  // 4-bit samples are written by the pixel oracle's layouts.
  layout::Layout rgba4;
  rgba4.photometric = PHOTOMETRIC_RGB;
  rgba4.bitsPerSample = 4;
  rgba4.compression = COMPRESSION_LZW;
  rgba4.extraSample = EXTRASAMPLE_UNASSALPHA;
  const auto rgba4File = [rgba4](const std::string& path) {
    std::string error;
    return layout::WriteLayouts(path, {rgba4}, false, 300, &error);
  };
  PageSpec palette = pageOf(PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW);
  palette.extraTags = [](TIFF* tif) {
    static const std::vector<uint16_t> ramp = [] {
      std::vector<uint16_t> values(256);
      for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i * 257);
      return values;
    }();
    TIFFSetField(tif, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
  };
  PageSpec g3 = BilevelPage(64, 48, 300, COMPRESSION_CCITTFAX3);
  PageSpec g3WithoutEol = g3;
  g3WithoutEol.extraTags = [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NOEOL | FAXMODE_BYTEALIGN);
  };
  const auto oldStyleJpeg = [](const std::string& path) {
    ojpeg::Page page;
    page.dpi = 300;
    std::string error;
    const std::string bytes = ojpeg::BuildTiff(page, &error);
    return !bytes.empty() && fixture::WriteFileBytes(path, bytes);
  };
  const auto zeroByteCount = [](const std::string& path) {
    hostile::RawPage page = hostile::GreyRawPage(16, 16, 4);
    page.stripByteCounts = {64, 0, 64, 64};
    return fixture::WriteFileBytes(path, hostile::BuildTiff({page}));
  };
  const std::string none;
  const struct {
    const char* name;
    const char* color;
    std::function<bool(const std::string&)> write;
    std::string reasons;  // the lines between the empty line and the conclusion; "": taken
  } cases[] = {
      {"Grey8Lzw", "1", file(pageOf(PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_LZW)), none},
      {"Grey8None", "1", file(pageOf(PHOTOMETRIC_MINISWHITE, 8, 1, COMPRESSION_NONE)), none},
      {"Grey16Deflate", "2", file(pageOf(PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_ADOBE_DEFLATE)),
       none},
      {"Rgb8PackBits", "2", file(pageOf(PHOTOMETRIC_RGB, 8, 3, COMPRESSION_PACKBITS)), none},
      {"Rgb8Jpeg", "2", file(pageOf(PHOTOMETRIC_RGB, 8, 3, COMPRESSION_JPEG)), none},
      {"Palette8Lzw", "2", file(palette), none},
      {"BilevelG3", "2", file(g3), none},
      {"FloatRgb16", "2", file(floatRgb),
       "Sample format: 3, not unsigned integers\nBits per sample: 16, not 1 or 8 (16 for grey)\n"},
      {"SignedGrey16", "2", file(signedGrey), "Sample format: 2, not unsigned integers\n"},
      {"Rgba4Lzw", "2", rgba4File, "Bits per sample: 4, not 1 or 8 (16 for grey)\n"},
      {"Rgb16", "2", file(pageOf(PHOTOMETRIC_RGB, 16, 3, COMPRESSION_LZW)),
       "Bits per sample: 16, not 1 or 8 (16 for grey)\n"},
      {"YCbCrLzw", "2", file(pageOf(PHOTOMETRIC_YCBCR, 8, 3, COMPRESSION_LZW)),
       "Photometric: 6, YCbCr only under JPEG (7)\n"},
      {"Cmyk8", "2", file(pageOf(PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_NONE)),
       "Photometric: 5, not one that archive readers take\n"},
      {"Grey8Zstd", "1", file(pageOf(PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_ZSTD)),
       "Compression: 50000, not one that archive readers take\n"},
      {"Grey8OldDeflate", "1", file(pageOf(PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_DEFLATE)),
       "Compression: 32946, not one that archive readers take\n"},
      {"OldStyleJpeg", "2", oldStyleJpeg,
       "Compression: 6, not one that archive readers take\n"
       "Photometric: 6, YCbCr only under JPEG (7)\n"},
      {"G3WithoutEolCodes", "2", file(g3WithoutEol), "Compression: 3, without EOL codes\n"},
      {"StripWithoutStoredBytes", "1", zeroByteCount, "Strip 1 has no stored bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    const std::string path = dir.File("in.tif");
    ASSERT_TRUE(c.write(path));
    ApplySettings({c.color, 300});
    const CheckRun run = RunCheck(path);
    EXPECT_EQ(run.necessary, !c.reasons.empty()) << run.log;
    const std::string conclusion = "Conversion to a layout archive readers take is necessary.\n";
    if (c.reasons.empty()) {
      EXPECT_EQ(run.log.find(conclusion), std::string::npos) << run.log;
    } else {
      EXPECT_NE(run.log.find("\n\n" + c.reasons + conclusion), std::string::npos) << run.log;
    }
    EXPECT_EQ(nExitCode, 0) << run.log;
  }
}

// Every corpus file, hostile ones included, goes through the check without a crash; a few
// outcomes are pinned where the file's structure decides them.
TEST(TiffConversionNecessary, CorpusFiles) {
  const std::map<std::string, std::pair<bool, int32_t>> known = {
      {"g4-300dpi.tiff", {false, 1}},
      {"multipage-5-g4-300dpi-varsize.tif", {false, 5}},
      {"multipage-3-g4-400dpi.tiff", {true, 2}},
      {"ifd-loop-2-to-first.tif", {true, 2}},
      {"next-ifd-offset-past-eof.tif", {true, 1}},
      {"multipage-3-palette-varsize.tiff", {true, 2}},
      {"empty-0-bytes.tif", {false, 0}},
      {"not-a-tiff-png.tif", {false, 0}},
      {"ifd-unreadable-88b.tif", {false, 0}},
  };
  const std::vector<std::string> files = testenv::CorpusFiles();
  ASSERT_FALSE(files.empty());
  size_t pinned = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    ApplySettings({"0", 300, 0, 96, 21});
    const CheckRun run = RunCheck(testenv::CorpusDir() + "/" + name);
    EXPECT_GE(run.pageCount, 0);
    EXPECT_EQ(CountOccurrences(run.log, "TiffConversionNecessary, Input: "),
              static_cast<size_t>(run.pageCount));
    const auto it = known.find(name);
    if (it != known.end()) {
      ++pinned;
      EXPECT_EQ(run.necessary, it->second.first);
      EXPECT_EQ(run.pageCount, it->second.second);
    }
  }
  EXPECT_EQ(pinned, known.size());
}

}  // namespace
