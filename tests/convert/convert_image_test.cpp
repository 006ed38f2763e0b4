// Page conversion run in process: pages read back with libtiff for each colour mode, paper
// sizes, appending, and inputs that fail or only warn.
#include "convert/convert_image.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/image_inputs.h"
#include "core/job_settings.h"
#include "core/tiff_handlers.h"
#include "imaging/imaging_setup.h"
#include "multipage/page_check.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

class ConvertImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitializeImaging(nullptr);
    InstallTiffHandlers();
  }

  void SetUp() override {
    ResetJobState();
    gSettings.sRequestedColor = "0";
    gSettings.nRequestedResolution = 300;
    gSettings.nResetResolution = 2;  // keep the pixels: these tests are about the page
  }

  // Runs the conversion and gives back its log.
  std::string Convert(const std::string& input, const std::string& result, int32_t pageCount) {
    testenv::CaptureOutput capture;
    ConvertImage(input, result, pageCount);
    return capture.Stdout();
  }

  testenv::TempDir dir_;
};

bool HasLineStartingWith(const std::string& log, const std::string& start) {
  return log.compare(0, start.size(), start) == 0 || log.find("\n" + start) != std::string::npos;
}

// One row of the colour-mode table: what is asked, what comes in, what is written.
struct ColourCase {
  const char* color;
  int32_t upsample;
  const char* input;  // "bw", "grey" or "colour"
  uint16_t compression;
  uint16_t photometric;
  uint16_t bitsPerSample;
  uint16_t samplesPerPixel;
};

TEST_F(ConvertImageTest, WritesEachColourModeAsTheTableSays) {
  const std::string bw = dir_.File("page.pbm");
  const std::string grey = dir_.File("grey.jpg");
  const std::string colour = dir_.File("colour.jpg");
  inputs::WritePbm(bw, 24, 16);
  inputs::WriteGreyJpeg(grey, 24, 16, 300);
  inputs::WriteColourJpeg(colour, 24, 16, 300);

  const ColourCase cases[] = {
      {"2", 1, "bw", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3},
      {"2", 0, "colour", COMPRESSION_JPEG, PHOTOMETRIC_RGB, 8, 3},
      {"2", 0, "grey", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1},
      {"2", 0, "bw", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1},
      {"1", 1, "bw", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1},
      {"1", 0, "colour", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1},
      {"1", 0, "grey", COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 8, 1},
      {"1", 0, "bw", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1},
      {"0", 1, "colour", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1},
      {"02", 0, "grey", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1},
      {"", 0, "colour", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1},
  };
  int n = 0;
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(std::string("colour \"") + c.color + "\", upsample " + std::to_string(c.upsample) +
                 ", input " + c.input);
    ResetJobState();
    gSettings.sRequestedColor = c.color;
    gSettings.nColorUpsample = c.upsample;
    gSettings.nRequestedResolution = 300;
    const std::string input = std::string(c.input) == "bw"     ? bw
                              : std::string(c.input) == "grey" ? grey
                                                               : colour;
    const std::string result = dir_.File("result" + std::to_string(n++) + ".tif");
    Convert(input, result, n % 2 == 0 ? 1 : 0);  // page count 0 writes directly, like 1

    const inputs::TiffPage page = inputs::ReadTiffPage(result);
    ASSERT_TRUE(page.read);
    EXPECT_EQ(page.compression, c.compression);
    EXPECT_EQ(page.photometric, c.photometric);
    EXPECT_EQ(page.bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(page.samplesPerPixel, c.samplesPerPixel);
    EXPECT_EQ(page.width, 24u);
    EXPECT_EQ(page.length, 16u);
    // The PBM has no resolution: it is patched to the request like every other input here.
    EXPECT_EQ(page.xResolution, 300.0f);
    EXPECT_EQ(page.yResolution, 300.0f);
    EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
    EXPECT_EQ(fixture::CountDirectories(result), 1);
    EXPECT_EQ(nExitCode, 0);
  }
}

// A TIFF page with an RGB profile, handed to the conversion as the page loop hands it an
// extracted page: the colour page carries the same profile bytes, the grey page none.
TEST_F(ConvertImageTest, AColourPageKeepsTheProfileOfItsTiffPage) {
  const std::string profile = inputs::IccProfile("RGB ");
  fixture::PageSpec rgb = fixture::RgbPage(24, 16, 300);
  rgb.extraTags = [&profile](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()), profile.data());
  };
  const std::string input = dir_.File("page.tif");
  ASSERT_TRUE(fixture::WriteTiff(input, {rgb}));
  ASSERT_EQ(inputs::ReadIccProfile(input), profile);

  for (const std::string color : {"2", "1"}) {
    gSettings.sRequestedColor = color;
    const std::string result = dir_.File("result" + color + ".tif");
    Convert(input, result, 1);
    EXPECT_EQ(inputs::ReadTiffPage(result).samplesPerPixel, color == "2" ? 3 : 1);
    EXPECT_EQ(inputs::ReadIccProfile(result), color == "2" ? profile : std::string()) << color;
  }
  EXPECT_EQ(nExitCode, 0);
}

// The bilevel page is a plain 50% threshold of the normalised grey page: no dithering.
TEST_F(ConvertImageTest, BilevelPageIsAThresholdOfTheNormalisedPage) {
  const std::string input = dir_.File("low-contrast.png");
  const std::string result = dir_.File("result.tif");
  inputs::WriteLowContrastGreyPng(input, 48, 32);
  Convert(input, result, 1);
  ASSERT_EQ(nExitCode, 0);

  Magick::Image expected(input);
  expected.colorSpace(MagickCore::GRAYColorspace);
  // The darkest 0.15% and the lightest 0.05% clipped, on either ImageMagick (its own
  // normalisation clips more on version 7).
  const double pixels = static_cast<double>(expected.columns() * expected.rows());
  expected.contrastStretch(0.0015 * pixels, 0.9995 * pixels);
  Magick::Image written(result);
  ASSERT_EQ(written.columns(), expected.columns());
  ASSERT_EQ(written.rows(), expected.rows());
  int black = 0, differing = 0;
  for (size_t y = 0; y < expected.rows(); ++y) {
    for (size_t x = 0; x < expected.columns(); ++x) {
      const bool expectWhite = Magick::ColorGray(expected.pixelColor(x, y)).shade() > 0.5;
      const bool isWhite = Magick::ColorGray(written.pixelColor(x, y)).shade() > 0.5;
      black += isWhite ? 0 : 1;
      differing += isWhite != expectWhite ? 1 : 0;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(black, 48 * 32 / 4);  // the normalised ramp is about half black
  EXPECT_LT(black, 48 * 32 * 3 / 4);
}

// The normalisation behind the threshold blacks out only the darkest 0.15% of the pixels, and
// a level that it maps to exactly half the range turns white, on ImageMagick 6 and 7 alike.
// Here 1% of the pixels are black, the others 60, 100, 140 or 200 of 255: the black point
// stays at 0 and the white point at 200, so 100 lands on exactly half. A normalisation that
// blacks out 2% (ImageMagick 7's own) would move the black point to 60 and blacken 100, and a
// threshold that leaves half black would do so too.
TEST_F(ConvertImageTest, BilevelThresholdKeepsTheDarkestLevelsAndTurnsHalfWhite) {
  const std::string input = dir_.File("levels.png");
  const std::string result = dir_.File("result.tif");
  constexpr size_t kWidth = 50, kHeight = 40;
  const uint8_t kSteps[] = {60, 100, 140, 200};
  std::vector<uint8_t> levels(kWidth * kHeight);
  for (size_t i = 0; i < levels.size(); ++i) {
    levels[i] = i < levels.size() / 100 ? 0 : kSteps[i % 4];
  }
  inputs::WriteGreyLevelsPng(input, kWidth, kHeight, levels);
  Convert(input, result, 1);
  ASSERT_EQ(nExitCode, 0);

  Magick::Image written(result);
  ASSERT_EQ(written.columns(), kWidth);
  ASSERT_EQ(written.rows(), kHeight);
  int wrong = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    const bool isWhite =
        Magick::ColorGray(written.pixelColor(i % kWidth, i / kWidth)).shade() > 0.5;
    wrong += isWhite != (levels[i] >= 100) ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ConvertImageTest, ScalesToTheSelectedPaper) {
  const std::string input = dir_.File("page.pbm");
  inputs::WritePbm(input, 24, 16);

  gSettings.nPageSize = 3;
  const std::string a4 = dir_.File("a4.tif");
  const std::string log = Convert(input, a4, 1);
  EXPECT_NE(log.find("\nScalling the image...8.3 ,11.7\n"), std::string::npos) << log;
  const inputs::TiffPage page = inputs::ReadTiffPage(a4);
  EXPECT_EQ(page.width, 2490u);
  EXPECT_EQ(page.length, 3510u);
  EXPECT_EQ(page.xResolution, 300.0f);
  EXPECT_NE(log.find("Result: Resolution 2490x3510, Density 300x300, "), std::string::npos);

  for (int32_t nPageSize : {-1, 5, 11}) {
    gSettings.nPageSize = nPageSize;
    const std::string none = dir_.File("none.tif");
    EXPECT_EQ(Convert(input, none, 1).find("Scalling"), std::string::npos) << nPageSize;
    EXPECT_EQ(inputs::ReadTiffPage(none).width, 24u);
  }
}

TEST_F(ConvertImageTest, AppendingToAMissingResultCreatesIt) {
  const std::string input = dir_.File("page.pbm");
  const std::string result = dir_.File("result.tif");
  inputs::WritePbm(input, 24, 16);
  const std::string log = Convert(input, result, 2);

  EXPECT_TRUE(HasLineStartingWith(log, "Writing multiple pages...\n")) << log;
  EXPECT_TRUE(HasLineStartingWith(log, "Result: Resolution 24x16, Density 300x300, ")) << log;
  EXPECT_EQ(fixture::CountDirectories(result), 1);
  const inputs::TiffPage page = inputs::ReadTiffPage(result);
  EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(page.width, 24u);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"page.pbm", "result.tif"}));
  EXPECT_EQ(nExitCode, 0);
}

TEST_F(ConvertImageTest, AppendingAddsOnePageAndKeepsTheOthers) {
  const std::string input = dir_.File("colour.jpg");
  const std::string result = dir_.File("result.tif");
  inputs::WriteColourJpeg(input, 20, 12, 300);
  ASSERT_TRUE(fixture::WriteTiff(
      result, {fixture::BilevelPage(64, 48, 300), fixture::GreyPage(32, 32, 200)}));
  const std::vector<std::string> firstPage = fixture::ReadRawChunks(result, 0);
  const std::vector<std::string> secondPage = fixture::ReadRawChunks(result, 1);

  gSettings.sRequestedColor = "2";
  Convert(input, result, 3);

  ASSERT_EQ(fixture::CountDirectories(result), 3);
  EXPECT_EQ(fixture::ReadRawChunks(result, 0), firstPage);
  EXPECT_EQ(fixture::ReadRawChunks(result, 1), secondPage);
  const inputs::TiffPage page = inputs::ReadTiffPage(result, 2);
  EXPECT_EQ(page.compression, COMPRESSION_JPEG);
  EXPECT_EQ(page.samplesPerPixel, 3);
  EXPECT_EQ(page.width, 20u);
  EXPECT_EQ(page.length, 12u);
  EXPECT_EQ(page.xResolution, 300.0f);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"colour.jpg", "result.tif"}));
  EXPECT_EQ(nExitCode, 0);
}

// A result that libtiff cannot append to is left byte for byte as it was, and the temporary
// page goes too; libtiff's own report is the only message.
TEST_F(ConvertImageTest, AnAbandonedAppendLeavesTheResultAsItWas) {
  const std::string input = dir_.File("page.pbm");
  const std::string result = dir_.File("result.tif");
  inputs::WritePbm(input, 24, 16);
  const std::string notATiff = "this is not a TIFF file, and it must stay as it is\n";
  ASSERT_TRUE(fixture::WriteFileBytes(result, notATiff));

  const std::string log = Convert(input, result, 2);

  EXPECT_EQ(fixture::ReadFileBytes(result), notATiff);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"page.pbm", "result.tif"}));
  EXPECT_TRUE(HasLineStartingWith(log, "Error in module ")) << log;
  EXPECT_EQ(log.find("could not be appended"), std::string::npos) << log;
  // The page is not in the result, so no Result line stands for it.
  EXPECT_FALSE(HasLineStartingWith(log, "Result: ")) << log;
  EXPECT_EQ(nExitCode, 1);
}

// Sets the last StripByteCounts value of the first directory of a little-endian classic TIFF
// to the largest its type holds: no file is that large, so the page copy gives up at that
// strip, after writing the strips before it, and libtiff has nothing to report.
bool BreakLastStripByteCount(const std::string& path) {
  std::string bytes = fixture::ReadFileBytes(path);
  const size_t at = fixture::FindEntry(bytes, 0, TIFFTAG_STRIPBYTECOUNTS);
  if (at == std::string::npos) return false;
  const uint32_t type = fixture::ReadLe16(bytes, at + 2), count = fixture::ReadLe32(bytes, at + 4);
  const size_t width = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : 0;
  if (width == 0 || count < 2) return false;
  const size_t values = width * count <= 4 ? at + 8 : fixture::ReadLe32(bytes, at + 8);
  bytes.replace(values + width * (count - 1), width, std::string(width, '\xff'));
  return fixture::WriteFileBytes(path, bytes);
}

// A page whose last strip claims more bytes than its file holds: the copy gives up at that
// strip with a reason in libtiff's form, the strips already copied are cut off again (or the
// result created for the append is removed), exit code 1.
TEST_F(ConvertImageTest, AnAppendOfADamagedPageIsLoggedAndUndone) {
  const std::string page = dir_.File("page.tif");
  fixture::PageSpec grey = fixture::GreyPage(16, 16, 300);
  grey.rowsPerStrip = 4;
  ASSERT_TRUE(fixture::WriteTiff(page, {grey}));
  ASSERT_TRUE(BreakLastStripByteCount(page));

  const std::string existing = dir_.File("existing.tif");
  ASSERT_TRUE(fixture::WriteTiff(existing, {fixture::BilevelPage(64, 48, 300)}));
  const std::string before = fixture::ReadFileBytes(existing);
  const std::string missing = dir_.File("missing.tif");

  for (const std::string& result : {existing, missing}) {
    nExitCode = 0;
    std::string log;
    {
      testenv::CaptureOutput capture;
      EXPECT_EQ(AppendPage(page, result), 0);
      log = capture.Stdout();
    }
    EXPECT_EQ(log, "Error in module " + page + "; Strip 3 is stored as 65535 bytes, more than " +
                       "the file's " + std::to_string(fixture::ReadFileBytes(page).size()) + "\n");
    EXPECT_EQ(nExitCode, 1);
  }
  EXPECT_EQ(fixture::ReadFileBytes(existing), before);
  EXPECT_FALSE(fixture::FileExists(missing));
}

// The appended page keeps its samples: a result the append creates takes the page's byte
// order, an existing result of the other order takes pages whose samples read the same in
// either order, and refuses wider ones with a reason, left as it was.
TEST_F(ConvertImageTest, AppendingKeepsTheSamplesOfEitherByteOrder) {
  fixture::PageSpec grey16 = fixture::GreyPage(12, 8, 300, COMPRESSION_LZW);
  grey16.bitsPerSample = 16;
  const struct {
    const char* name;
    fixture::PageSpec page;
    bool resultExists;
    const char* refusal;  // nullptr: appended
  } cases[] = {
      {"16-bit into a new result", grey16, false, nullptr},
      {"8-bit into a result of the other order", fixture::GreyPage(12, 8, 300), true, nullptr},
      {"16-bit into a result of the other order", grey16, true,
       "Cannot copy a page of 16-bit big-endian samples into a little-endian file unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    const std::string page = dir.File("page.tif");
    const std::string result = dir.File("result.tif");
    ASSERT_TRUE(fixture::WriteTiff(page, {c.page}, "wb"));
    if (c.resultExists) {
      ASSERT_TRUE(fixture::WriteTiff(result, {fixture::BilevelPage(40, 8, 300)}, "wl"));
    }
    const std::string before = fixture::ReadFileBytes(result);
    nExitCode = 0;
    int appended = 0;
    std::string log;
    {
      testenv::CaptureOutput capture;
      appended = AppendPage(page, result);
      log = capture.Stdout();
    }
    if (c.refusal != nullptr) {
      EXPECT_EQ(appended, 0);
      EXPECT_EQ(log, "Error in module " + result + "; " + c.refusal + "\n");
      EXPECT_EQ(nExitCode, 1);
      EXPECT_EQ(fixture::ReadFileBytes(result), before);
      continue;
    }
    EXPECT_EQ(appended, 1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(nExitCode, 0);
    const int last = c.resultExists ? 1 : 0;
    ASSERT_EQ(fixture::CountDirectories(result), last + 1);
    pagecheck::ExpectSamePixels(page, 0, result, last);
  }
}

// File names are names, not ImageMagick patterns or format prefixes.
TEST_F(ConvertImageTest, WritesToTheResultPathExactlyAsNamed) {
  const std::string input = dir_.File("page.pbm");
  inputs::WritePbm(input, 24, 16);
  const std::vector<std::string> names = {"out %d%s.tif", "png:out.tif", "out%03d[1].tif"};
  for (const std::string& name : names) {
    for (int32_t pageCount : {1, 2}) {
      SCOPED_TRACE(name + ", page count " + std::to_string(pageCount));
      Convert(input, dir_.File(name), pageCount);
      EXPECT_EQ(inputs::ReadTiffPage(dir_.File(name)).compression, COMPRESSION_CCITTFAX4);
      std::vector<std::string> expected = {name, "page.pbm"};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(dir_.List(), expected);
      std::remove(dir_.File(name).c_str());
    }
  }
  EXPECT_EQ(nExitCode, 0);
}

// A result that cannot be written fails the conversion like any error of the imaging library.
TEST_F(ConvertImageTest, AResultThatCannotBeWrittenFailsTheConversion) {
  const std::string input = dir_.File("page.pbm");
  inputs::WritePbm(input, 24, 16);
  const std::string result = dir_.File("no such folder/out.tif");
  const std::string log = Convert(input, result, 1);
  EXPECT_TRUE(HasLineStartingWith(log, "Writing single page...\n")) << log;
  EXPECT_TRUE(HasLineStartingWith(log, "Caught exception: unable to write the file `" + result +
                                           "': No such file or directory\n"))
      << log;
  EXPECT_EQ(log.find("Result: "), std::string::npos) << log;
  EXPECT_EQ(nExitCode, 1);
}

TEST_F(ConvertImageTest, AnUnreadableInputIsLoggedAndWritesNothing) {
  const std::string input = dir_.File("broken.jpg");
  const std::string result = dir_.File("result.tif");
  ASSERT_TRUE(fixture::WriteFileBytes(input, "not an image at all"));

  for (int32_t pageCount : {1, 2}) {
    nExitCode = 0;
    const std::string log = Convert(input, result, pageCount);
    EXPECT_EQ(log.rfind("Caught exception: ", 0), 0u) << log;
    EXPECT_NE(log.find("broken.jpg"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(nExitCode, 1);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"broken.jpg"});
  }
}

// A JPEG cut short is a page whose data ends early: the warning stays, the reason follows it,
// and the page is not converted, whether written directly or appended.
TEST_F(ConvertImageTest, ATruncatedJpegWarnsAndFails) {
  const std::string whole = dir_.File("whole.jpg");
  const std::string input = dir_.File("truncated.jpg");
  const std::string result = dir_.File("result.tif");
  inputs::WriteColourJpeg(whole, 40, 30, 300);
  const std::string bytes = fixture::ReadFileBytes(whole);
  ASSERT_TRUE(fixture::WriteFileBytes(input, bytes.substr(0, bytes.size() * 2 / 3)));
  std::remove(whole.c_str());

  for (int32_t pageCount : {1, 2}) {
    nExitCode = 0;
    const std::string log = Convert(input, result, pageCount);
    EXPECT_EQ(log.rfind("Caught warning: ", 0), 0u) << log;
    EXPECT_NE(log.find("Premature end of JPEG file"), std::string::npos) << log;
    EXPECT_NE(log.find("\nThe page's data ends early or is corrupt, the run fails.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(nExitCode, 1);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"truncated.jpg"});
  }
}

}  // namespace
