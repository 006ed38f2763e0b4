// Whole runs of the program: exact standard output, standard error and exit status of the paths
// that end before any conversion, with the files they leave behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using testenv::TempDir;

// A 64 x 48 Group 4 page at 300 dpi: what colour mode "0" at 300 dpi asks for.
fixture::PageSpec ConformingPage() { return fixture::BilevelPage(64, 48, 300); }

// Writes a private tag that libtiff does not know, so that reading the file warns about it.
void AddUnknownTag(TIFF* tif) {
  static const TIFFFieldInfo kPrivateTag[] = {
      {65000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("TestPrivateTag")}};
  // The tag must be registered before TIFFSetField, which rejects tags it does not know.
  // Registration holds for this handle only, so the program that opens the file later still finds
  // the tag unknown.
  TIFFMergeFieldInfo(tif, kPrivateTag, 1);
  TIFFSetField(tif, 65000, uint32_t{12345});
}

// Writes the two private tags that the imaging library's TIFF reader teaches libtiff. The
// program knows them from its start, so that reading them never warns, whether or not a
// conversion has loaded the imaging library.
void AddImagingLibraryTags(TIFF* tif) {
  // TIFF_VARIABLE2 together with the pass-count flag (the second 1) means that TIFFSetField takes
  // a 32-bit count and then a pointer to the data.
  static const TIFFFieldInfo kTags[] = {{37724, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED,
                                         FIELD_CUSTOM, 1, 1, const_cast<char*>("LayerData")},
                                        {34118, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED,
                                         FIELD_CUSTOM, 1, 1, const_cast<char*>("MicroscopeData")}};
  TIFFMergeFieldInfo(tif, kTags, 2);
  static const unsigned char kBytes[] = {1, 2, 3, 4, 5, 6};
  // The count goes through a variable argument list, where nothing converts it, so its type must
  // be exactly 32 bits wide. The second tag stores just the first three bytes.
  TIFFSetField(tif, 37724, uint32_t{6}, kBytes);
  TIFFSetField(tif, 34118, uint32_t{3}, kBytes);
}

// These numbers mirror ConformingPage and must change with it. Compression 4 is Group 4, and
// photometric 0 means that zero bits are white.
const char kCheckOfConformingPage[] =
    "\n"
    "TiffConversionNecessary, Input: in.tif, Page: 1\n"
    "xRes: 300\n"
    "yRes: 300\n"
    "xWidth: 64\n"
    "xLength: 48\n"
    "nCompression: 4\n"
    "nPhotoMetric: 0\n"
    "nSamplePerPixel: 1\n"
    "nBitsPerSample: 1\n";

// Expected after a failed open as well: with no page read, nothing calls for a conversion, and the
// run goes on to the copy.
const char kCopyingLines[] = "\nNo conversion necessary, only copying the file.\n\n";

// Colour "0" and 300 dpi match ConformingPage, which is what keeps these runs on the copying path.
const std::vector<std::string> kConversionArgs = {"in.tif", "out.tif", "x", "y", "0", "300"};

// A null after function marks a refused run. The test then demands an unchanged folder, so the
// first argument of such a row must name an existing, non-empty file.
struct GoldenCase {
  const char* name;
  // Prepares the working folder and gives the arguments.
  std::function<std::vector<std::string>(const TempDir&)> prepare;
  std::string out;
  int exitCode;
  // Checks the files left in the working folder.
  std::function<void(const TempDir&)> after;
};

// A failed ASSERT leaves only this helper, not the prepare function that called it, so the case
// would still run, without its input.
void WriteConforming(const TempDir& dir, const std::function<void(TIFF*)>& extraTags = nullptr) {
  fixture::PageSpec page = ConformingPage();
  page.extraTags = extraTags;
  ASSERT_TRUE(fixture::WriteTiff(dir.File("in.tif"), {page}));
}

// Two empty reads would compare equal, so the source must have content before the comparison means
// anything.
void ExpectCopied(const TempDir& dir, const std::string& from, const std::string& to) {
  const std::string bytes = fixture::ReadFileBytes(dir.File(from));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(fixture::ReadFileBytes(dir.File(to)), bytes);
}

std::vector<GoldenCase> Cases() {
  const std::string settings = testenv::SettingsLog("in.tif", "out.tif", "0", 300);
  const std::string splitSettings =
      "sFileInput: missing.tif\n"
      "sFileResult: page%d.tif\n"
      "Reset Resolution: 0\n"
      "Jpeg Quality: 50\n"
      "Color Upsample: 0\n"
      "mindxResolution: 96\n";
  return {
      {"NoArguments", [](const TempDir&) { return std::vector<std::string>{}; },
       "Missing arguments... \n", 1, [](const TempDir& dir) { EXPECT_TRUE(dir.List().empty()); }},
      {"SplitModeWithMissingInput",
       [](const TempDir&) {
         // The open error and the failed copy both appear on standard output. The pattern is
         // logged as given, with %d unexpanded, and no page file is created.
         return std::vector<std::string>{"missing.tif", "page%d.tif", "split_tiff"};
       },
       splitSettings + "sInputExt: .tif\n" +
           "Error in module TIFFOpen; missing.tif: No such file or directory\n" + kCopyingLines +
           "Could not copy the file to the result path: No such file or directory\n",
       1, [](const TempDir& dir) { EXPECT_TRUE(dir.List().empty()); }},
      {"ConformingPageIsCopied",
       [](const TempDir& dir) {
         WriteConforming(dir);
         return kConversionArgs;
       },
       settings + "sInputExt: .tif\n" + kCheckOfConformingPage + kCopyingLines, 0,
       [](const TempDir& dir) { ExpectCopied(dir, "in.tif", "out.tif"); }},
      {"LibtiffWarningKeepsSuccess",
       [](const TempDir& dir) {
         // The warning comes before the page check and does not affect the exit status; only
         // errors turn it into 1.
         WriteConforming(dir, AddUnknownTag);
         return kConversionArgs;
       },
       settings + "sInputExt: .tif\n" +
           "Warning in module TIFFReadDirectory; Unknown field with tag 65000 (0xfde8) "
           "encountered\n" +
           kCheckOfConformingPage + kCopyingLines,
       0, [](const TempDir& dir) { ExpectCopied(dir, "in.tif", "out.tif"); }},
      {"ImagingLibraryTagsAreKnown",
       [](const TempDir& dir) {
         WriteConforming(dir, AddImagingLibraryTags);
         return kConversionArgs;
       },
       settings + "sInputExt: .tif\n" + kCheckOfConformingPage + kCopyingLines, 0,
       [](const TempDir& dir) {
         ExpectCopied(dir, "in.tif", "out.tif");
         // Proves that the tag really is in the input. Without it, a fixture that dropped the tag
         // would also produce a log without warnings.
         EXPECT_NE(fixture::FindEntry(fixture::ReadFileBytes(dir.File("in.tif")), 0, 37724),
                   std::string::npos);
       }},
      {"NotATiffIsCopiedAndFails",
       [](const TempDir& dir) {
         // The bytes are still copied unchanged, yet the libtiff error makes the exit status 1, so
         // a result file alone does not mean success.
         fixture::WriteFileBytes(dir.File("in.tif"), "This is not a TIFF file.\n");
         return kConversionArgs;
       },
       // 'T' and 'h' read as a little-endian 16-bit number: 0x6854.
       settings + "sInputExt: .tif\n" +
           "Error in module in.tif; Not a TIFF or MDI file, bad magic number 26708 (0x6854)\n" +
           kCopyingLines,
       1, [](const TempDir& dir) { ExpectCopied(dir, "in.tif", "out.tif"); }},
      {"OldResultIsDeletedWhenTheRunFails",
       [](const TempDir& dir) {
         // Planted so that its absence afterwards shows the deletion: the old result is gone
         // although the copy that should replace it fails.
         fixture::WriteFileBytes(dir.File("out.tif"), "an old result");
         return std::vector<std::string>{"missing.tif", "out.tif", "x", "y", "0", "300"};
       },
       testenv::SettingsLog("missing.tif", "out.tif", "0", 300) + "sInputExt: .tif\n" +
           "Error in module TIFFOpen; missing.tif: No such file or directory\n" + kCopyingLines +
           "Could not copy the file to the result path: No such file or directory\n",
       1, [](const TempDir& dir) { EXPECT_TRUE(dir.List().empty()); }},
      {"FailedCopyIsAFailure",
       [](const TempDir& dir) {
         // The input is sound and needs no conversion, so the exit status of 1 comes from the copy
         // alone. The folder "absent" is not created either.
         WriteConforming(dir);
         return std::vector<std::string>{"in.tif", "absent/out.tif", "x", "y", "0", "300"};
       },
       testenv::SettingsLog("in.tif", "absent/out.tif", "0", 300) + "sInputExt: .tif\n" +
           kCheckOfConformingPage + kCopyingLines +
           "Could not copy the file to the result path: No such file or directory\n",
       1, [](const TempDir& dir) { EXPECT_EQ(dir.List(), std::vector<std::string>{"in.tif"}); }},
      {"SameFileByTheSamePathIsRefused",
       [](const TempDir& dir) {
         // The refusal comes right after the settings log, before the extension line. It has to
         // precede the deletion of an old result, which here would delete the input.
         WriteConforming(dir);
         return std::vector<std::string>{"in.tif", "in.tif", "x", "y", "0", "300"};
       },
       testenv::SettingsLog("in.tif", "in.tif", "0", 300) +
           "Input and result are the same file, nothing was done: in.tif\n",
       1, nullptr},
      {"SameFileByAnotherPathIsRefused",
       [](const TempDir& dir) {
         // The two texts differ but name one file, so comparing the strings would not be enough.
         WriteConforming(dir);
         return std::vector<std::string>{"in.tif", "./in.tif", "x", "y", "0", "300"};
       },
       testenv::SettingsLog("in.tif", "./in.tif", "0", 300) +
           "Input and result are the same file, nothing was done: ./in.tif\n",
       1, nullptr},
      {"SameFileThroughAHardLinkIsRefused",
       [](const TempDir& dir) {
         WriteConforming(dir);
         // A hard link is a second name for the same file, so even fully resolved paths differ;
         // the identity of the file itself has to be compared. EXPECT is used because ASSERT
         // cannot return from a function with a result.
         EXPECT_EQ(::link(dir.File("in.tif").c_str(), dir.File("link.tif").c_str()), 0);
         return std::vector<std::string>{"in.tif", "link.tif", "x", "y", "0", "300"};
       },
       testenv::SettingsLog("in.tif", "link.tif", "0", 300) +
           "Input and result are the same file, nothing was done: link.tif\n",
       1, nullptr},
  };
}

TEST(RunJob, WholeLogs) {
  for (const GoldenCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so files left by one cannot change the listing of another.
    TempDir dir;
    const std::vector<std::string> args = c.prepare(dir);
    // Listed after prepare and before the run, so it holds the prepared files but nothing the
    // program made.
    const std::vector<std::string> before = dir.List();
    const std::string input = args.empty() ? "" : fixture::ReadFileBytes(dir.File(args[0]));

    // The program runs inside the folder, which lets arguments and expected logs use short
    // relative names without the changing temporary path.
    const testenv::RunResult run = testenv::RunProgram(args, dir.path());

    EXPECT_EQ(run.out, c.out);
    // Errors and warnings belong to the standard output compared above, so this must stay empty
    // for failing runs too.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.after) {
      c.after(dir);
    } else {
      // A refused run leaves every file as it was.
      EXPECT_EQ(dir.List(), before);
      // Guards the comparison below, which would also hold if the input had been empty before and
      // after the run.
      EXPECT_FALSE(input.empty());
      EXPECT_EQ(fixture::ReadFileBytes(dir.File(args[0])), input);
    }
  }
}

}  // namespace
