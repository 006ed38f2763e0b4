// The command line: lenient number parsing, the two modes, which positions are read, the log.
#include "driver/read_job_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

// Each row passes one text through the parser. Leading white space is skipped, one optional sign
// is taken, and digits are read up to the first other character, so "300dpi" gives 300 and "0x10"
// gives 0 because the x ends the number after its zero. Text without a digit in that place gives
// 0, and a value beyond the 32-bit range stops at the nearer end.
TEST(ParseLenientInt, ReadsLikeAtoiAndSaturates) {
  // Thirty digits overflow a 64-bit integer as well, so these rows fail a parser that sums up in
  // 64 bits and limits the value only at the end.
  const std::string thirtyNines(30, '9');
  const struct {
    std::string text;
    int32_t value;
  } cases[] = {
      {"300", 300},
      {"300dpi", 300},
      {" 300", 300},
      {"\t\n\v\f\r 42", 42},
      {"+7", 7},
      {"-5", -5},
      {"007", 7},
      {"", 0},
      {"word", 0},
      {"0x10", 0},
      {"- 1", 0},
      {"+-1", 0},
      {"--1", 0},
      {"1 2", 1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 2147483647},
      {"-2147483649", -2147483647 - 1},
      {thirtyNines, 2147483647},
      {"-" + thirtyNines, -2147483647 - 1},
      {"000000000000000000000000000042", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLenientInt(c.text.c_str()), c.value) << c.text;
}

// The settings log of a page splitting run: no requested colour and resolution.
std::string SplitSettingsLog(const std::string& input, const std::string& result) {
  // Only the paths vary. The other values are the defaults, since split mode reads nothing after
  // position 3; a change of those defaults must be repeated in this text.
  return "sFileInput: " + input + "\nsFileResult: " + result +
         "\nReset Resolution: 0\nJpeg Quality: 50\nColor Upsample: 0\nmindxResolution: 96\n";
}

// A refused row has nullptr as its expect function, which the test calls for accepted rows only.
struct CommandLineCase {
  const char* name;
  // Element 0 is position 1. The test hands out pointers into these strings, so they must outlive
  // the call.
  std::vector<std::string> args;  // positions 1.., without the program path
  bool accepted;
  // Changes the defaults into the expected settings.
  std::function<void(JobSettings&)> expect;
};

// Compares field by field, so one run reports each setting that differs. A field added to
// JobSettings goes unchecked until it gets a line here.
void ExpectSettings(const JobSettings& actual, const JobSettings& expected) {
  EXPECT_EQ(actual.sFileInput, expected.sFileInput);
  EXPECT_EQ(actual.sFileResult, expected.sFileResult);
  EXPECT_EQ(actual.sRequestedColor, expected.sRequestedColor);
  EXPECT_EQ(actual.nRequestedResolution, expected.nRequestedResolution);
  EXPECT_EQ(actual.nResetResolution, expected.nResetResolution);
  EXPECT_EQ(actual.nJpegQuality, expected.nJpegQuality);
  EXPECT_EQ(actual.nColorUpsample, expected.nColorUpsample);
  EXPECT_EQ(actual.mindxResolution, expected.mindxResolution);
  EXPECT_EQ(actual.nMaxPrintSize, expected.nMaxPrintSize);
  EXPECT_EQ(actual.bExternalSplitFirst, expected.bExternalSplitFirst);
  EXPECT_EQ(actual.nPageSize, expected.nPageSize);
  EXPECT_EQ(actual.bSplitMode, expected.bSplitMode);
}

// The settings log that the expected settings give in their mode.
std::string ExpectedLog(const JobSettings& s) {
  // The mode comes from the expected settings, so a run that picks the wrong mode also fails on
  // its log. The print size, the split-first flag and the page size are not passed on to the log
  // helpers; ExpectSettings compares them.
  if (s.bSplitMode) return SplitSettingsLog(s.sFileInput, s.sFileResult);
  return testenv::SettingsLog(s.sFileInput, s.sFileResult, s.sRequestedColor,
                              s.nRequestedResolution, s.nResetResolution, s.nJpegQuality,
                              s.nColorUpsample, s.mindxResolution);
}

// The first element of from7 lands on position 7: Conversion({"2", "75"}) gives eight arguments,
// with "2" at position 7 and "75" at position 8.
std::vector<std::string> Conversion(std::vector<std::string> from7 = {}) {
  std::vector<std::string> args = {"in.tif", "out.tif", "x", "y", "0", "300"};
  args.insert(args.end(), from7.begin(), from7.end());
  return args;
}

void Paths(JobSettings& s) {
  s.sFileInput = "in.tif";
  s.sFileResult = "out.tif";
}

// Sets what the six basic positions decide: the colour as text from position 5, the resolution as
// a number from position 6. The remaining fields keep the defaults of JobSettings.
void ConversionDefaults(JobSettings& s) {
  Paths(s);
  s.sRequestedColor = "0";
  s.nRequestedResolution = 300;
}

void SplitDefaults(JobSettings& s) {
  Paths(s);
  s.bSplitMode = true;
}

std::vector<CommandLineCase> Cases() {
  // Lets a row state only its difference from a plain conversion. The defaults are applied first
  // so that the row can override them, and more is captured by value because the parameter is gone
  // once conv returns.
  auto conv = [](std::function<void(JobSettings&)> more) {
    return [more](JobSettings& s) {
      ConversionDefaults(s);
      more(s);
    };
  };
  const std::string padded13 = std::string(13, 'x');
  return {
      {"NoArguments", {}, false, nullptr},
      {"OneArgument", {"in.tif"}, false, nullptr},
      {"TwoArguments", {"in.tif", "out.tif"}, false, nullptr},
      {"ThreeWithoutKeyword", {"in.tif", "out.tif", "x"}, false, nullptr},
      {"FiveWithoutKeyword", {"in.tif", "out.tif", "x", "y", "0"}, false, nullptr},
      {"KeywordInCapitals", {"in.tif", "out.tif", "SPLIT_TIFF"}, false, nullptr},
      {"KeywordWithTrailingBlank", {"in.tif", "out.tif", "split_tiff "}, false, nullptr},
      {"KeywordAtPositionFour", {"in.tif", "out.tif", "x", "split_tiff"}, false, nullptr},
      {"SplitWithThree", {"in.tif", "out.tif", "split_tiff"}, true, SplitDefaults},
      {"SplitIgnoresFourAndFive",
       {"in.tif", "out.tif", "split_tiff", "2", "600"},
       true,
       SplitDefaults},
      {"KeywordIgnoredFromSix",
       {"in.tif", "out.tif", "split_tiff", "y", "1", "200"},
       true,
       [](JobSettings& s) {
         // The number of arguments outranks the keyword: with three to five, "split_tiff" at
         // position 3 selects split mode, but from six on it is ignored and bSplitMode stays
         // false.
         Paths(s);
         s.sRequestedColor = "1";
         s.nRequestedResolution = 200;
       }},
      {"ExactlySix", Conversion(), true, ConversionDefaults},
      {"ColourTextKeptAsGiven",
       {"in.tif", "out.tif", "x", "y", "0 ", "300 dpi"},
       true,
       [](JobSettings& s) {
         Paths(s);
         s.sRequestedColor = "0 ";
         s.nRequestedResolution = 300;
       }},
      {"SevenIgnoresPositionSeven", Conversion({"2"}), true, ConversionDefaults},
      {"EightReadsResetAndQuality", Conversion({"2", "75"}), true, conv([](JobSettings& s) {
         // Positions 7 and 8 count only as a pair, so seven arguments change nothing. A quality
         // that parses to 0, be it "0", "high" or empty, becomes the default 50, which is why
         // those rows name no quality; -5 is kept.
         s.nResetResolution = 2;
         s.nJpegQuality = 75;
       })},
      {"QualityZeroBecomesFifty", Conversion({"1", "0"}), true,
       conv([](JobSettings& s) { s.nResetResolution = 1; })},
      {"QualityWordBecomesFifty", Conversion({"1", "high"}), true,
       conv([](JobSettings& s) { s.nResetResolution = 1; })},
      {"QualityEmptyBecomesFifty", Conversion({"-3", ""}), true,
       conv([](JobSettings& s) { s.nResetResolution = -3; })},
      {"QualityNegativeKept", Conversion({"0", "-5"}), true,
       conv([](JobSettings& s) { s.nJpegQuality = -5; })},
      {"NineReadsUpsample", Conversion({"0", "0", "7"}), true,
       conv([](JobSettings& s) { s.nColorUpsample = 7; })},
      {"ElevenReadsMinimumAndPrintSize", Conversion({"0", "0", "1", "150", "21"}), true,
       conv([](JobSettings& s) {
         // Positions 9, 10 and 11 in turn. In the rows below, position 12 must be exactly "1", so
         // "01" and " 1" leave the flag off, and an empty position 13 keeps the default page size
         // while "A4" parses to 0.
         s.nColorUpsample = 1;
         s.mindxResolution = 150;
         s.nMaxPrintSize = 21;
       })},
      {"SplitFirstExactlyOne", Conversion({"0", "0", "0", "96", "0", "1"}), true,
       conv([](JobSettings& s) { s.bExternalSplitFirst = true; })},
      {"SplitFirstLeadingZero", Conversion({"0", "0", "0", "96", "0", "01"}), true,
       conv([](JobSettings&) {})},
      {"SplitFirstLeadingBlank", Conversion({"0", "0", "0", "96", "0", " 1"}), true,
       conv([](JobSettings&) {})},
      {"SplitFirstWord", Conversion({"0", "0", "0", "96", "0", "yes"}), true,
       conv([](JobSettings&) {})},
      {"PageSizeEmpty", Conversion({"0", "0", "0", "96", "0", "0", ""}), true,
       conv([](JobSettings&) {})},
      {"PageSizeZero", Conversion({"0", "0", "0", "96", "0", "0", "0"}), true,
       conv([](JobSettings& s) { s.nPageSize = 0; })},
      {"PageSizeWord", Conversion({"0", "0", "0", "96", "0", "0", "A4"}), true,
       conv([](JobSettings& s) { s.nPageSize = 0; })},
      {"PageSizeThree", Conversion({"0", "0", "0", "96", "0", "0", "3"}), true,
       conv([](JobSettings& s) { s.nPageSize = 3; })},
      {"PositionsAfterThirteenIgnored",
       Conversion({"0", "0", "0", "96", "0", "0", "3", "9", padded13}), true,
       conv([](JobSettings& s) { s.nPageSize = 3; })},
      {"SaturatedResolution",
       {"in.tif", "out.tif", "x", "y", "2", std::string(30, '9'), "0", "0", "-" + padded13},
       true,
       [](JobSettings& s) {
         // The thirty nines stop at 2147483647. Position 9 is a minus sign followed by letters, so
         // it has no digits and gives 0.
         Paths(s);
         s.sRequestedColor = "2";
         s.nRequestedResolution = 2147483647;
         s.nColorUpsample = 0;
       }},
  };
}

TEST(ReadJobSettings, PositionsModesAndLog) {
  for (const CommandLineCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The settings are global, so without this reset the values of one row would leak into the
    // next, and refused rows could not be compared with the defaults.
    ResetJobState();
    std::vector<const char*> argv = {"tiffnorm"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    // Ends the array with a null pointer, as main receives it. The count passed below leaves it
    // out: three arguments give five elements and a count of 4.
    argv.push_back(nullptr);

    testenv::CaptureOutput capture;
    const bool accepted = ReadJobSettings(static_cast<int>(argv.size() - 1), argv.data());

    EXPECT_EQ(accepted, c.accepted);
    JobSettings expected;
    if (c.accepted) {
      c.expect(expected);
      EXPECT_EQ(capture.Stdout(), ExpectedLog(expected));
    } else {
      EXPECT_EQ(capture.Stdout(), "Missing arguments... \n");
    }
    // For a refused row expected is still untouched, so this also checks that a refusal leaves the
    // settings at their defaults.
    ExpectSettings(gSettings, expected);
    EXPECT_EQ(capture.Stderr(), "");
  }
}

}  // namespace
