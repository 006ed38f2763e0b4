// Whole runs of the program on its main paths: each case builds its fixture in a working
// folder of its own, runs the executable there, and compares standard output, standard error and
// exit status byte for byte with tests/golden/<case>.out (see support/golden_log.h for the
// stand-ins), then checks the files the run leaves. A case is a row of the table below and a
// text file beside the others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "convert/image_inputs.h"
#include "multipage/multipage_run.h"
#include "multipage/page_check.h"
#include "support/golden_log.h"
#include "support/layout_fixture.h"
#include "support/ojpeg_fixture.h"
#include "support/picture_judge.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using testenv::RunFolders;
using Files = std::map<std::string, std::string>;  // name -> bytes

// How a case runs the program.
struct Command {
  Command(std::vector<std::string> args_ = {}, std::map<std::string, std::string> env_ = {},
          golden::Values values_ = {}, std::string program_ = "")
      : args(std::move(args_)),
        env(std::move(env_)),
        values(std::move(values_)),
        program(std::move(program_)) {}

  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // TMPDIR is the run's tmp folder unless set here
  golden::Values values;                   // stand-ins of the case's own in its golden text
  std::string program;                     // empty: the tiffnorm executable
};

struct GoldenCase {
  const char* name;  // the golden text is tests/golden/<name>.out
  // Writes the fixture into the folders and gives the run.
  std::function<Command(const RunFolders&)> prepare;
  int exitCode;
  // Checks the files the run left, given the working folder's files before it.
  std::function<void(const RunFolders&, const Files& before)> after;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// The files of the folder and their bytes.
Files Contents(const testenv::TempDir& dir) {
  Files files;
  for (const std::string& name : dir.List()) files[name] = fixture::ReadFileBytes(dir.File(name));
  return files;
}

// --- Paths that end before any conversion -----------------------------------------------------

// A 64 x 48 Group 4 page at 300 dpi: what colour mode "0" at 300 dpi asks for.
fixture::PageSpec ConformingPage() { return fixture::BilevelPage(64, 48, 300); }

// Writes a private tag that libtiff does not know, so that reading the file warns about it.
void AddUnknownTag(TIFF* tif) {
  static const TIFFFieldInfo kPrivateTag[] = {
      {65000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("TestPrivateTag")}};
  TIFFMergeFieldInfo(tif, kPrivateTag, 1);
  TIFFSetField(tif, 65000, uint32_t{12345});
}

// Writes the two private tags that the imaging library's TIFF reader teaches libtiff. The
// program knows them from its start, so that reading them never warns, whether or not a
// conversion has loaded the imaging library.
void AddImagingLibraryTags(TIFF* tif) {
  static const TIFFFieldInfo kTags[] = {{37724, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED,
                                         FIELD_CUSTOM, 1, 1, const_cast<char*>("LayerData")},
                                        {34118, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED,
                                         FIELD_CUSTOM, 1, 1, const_cast<char*>("MicroscopeData")}};
  TIFFMergeFieldInfo(tif, kTags, 2);
  static const unsigned char kBytes[] = {1, 2, 3, 4, 5, 6};
  TIFFSetField(tif, 37724, uint32_t{6}, kBytes);
  TIFFSetField(tif, 34118, uint32_t{3}, kBytes);
}

// Writes the conforming page as in.tif and gives the run with result as the result path.
std::function<Command(const RunFolders&)> Conforming(
    const std::string& result, std::function<void(TIFF*)> extraTags = nullptr) {
  return [result, extraTags](const RunFolders& f) {
    fixture::PageSpec page = ConformingPage();
    page.extraTags = extraTags;
    EXPECT_TRUE(fixture::WriteTiff(f.work.File("in.tif"), {page}));
    return Command{{"in.tif", result, "x", "y", "0", "300"}};
  };
}

void ExpectNothingLeft(const RunFolders& f, const Files&) { EXPECT_TRUE(f.work.List().empty()); }

void ExpectCopied(const RunFolders& f, const Files&) {
  const std::string bytes = fixture::ReadFileBytes(f.work.File("in.tif"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(fixture::ReadFileBytes(f.work.File("out.tif")), bytes);
}

// A refused run leaves every file as it was.
void ExpectLeftAsItWas(const RunFolders& f, const Files& before) {
  ASSERT_EQ(before.count("in.tif"), 1u);
  EXPECT_FALSE(before.at("in.tif").empty());
  EXPECT_EQ(Contents(f.work), before);
}

// --- Single pages converted ----------------------------------------------------------------------

// A colour JPEG of 200 x 150 pixels at 300 dpi, converted to a colour page at 300 dpi with
// result as the result path, the run under the shell's limit (such as "ulimit -f 4").
std::function<Command(const RunFolders&)> PhotoUnderLimit(const std::string& shellLimit,
                                                          const std::string& result) {
  return [shellLimit, result](const RunFolders& f) {
    inputs::WriteColourJpeg(f.work.File("photo.jpg"), 200, 150, 300);
    return Command{{"-c", shellLimit + "\nexec \"$0\" \"$@\"", TIFFNORM_EXE, "photo.jpg", result,
                    "x", "x", "2", "300"},
                   {},
                   {},
                   "/bin/sh"};
  };
}

void ExpectOnlyThePhoto(const RunFolders& f, const Files&) {
  EXPECT_EQ(f.work.List(), std::vector<std::string>{"photo.jpg"});
}

// A colour JPEG of 200 x 150 pixels at 150 dpi cut short in the middle of its scan data, as a
// copy or a transfer that stopped leaves it.
Command CutShortJpeg(const RunFolders& f) {
  inputs::WriteColourJpeg(f.work.File("whole.jpg"), 200, 150, 150);
  const std::string bytes = fixture::ReadFileBytes(f.work.File("whole.jpg"));
  const size_t scan = bytes.find("\xff\xda");
  EXPECT_NE(scan, std::string::npos);
  EXPECT_TRUE(fixture::WriteFileBytes(f.work.File("cut.jpg"),
                                      bytes.substr(0, scan + (bytes.size() - scan) / 2)));
  std::remove(f.work.File("whole.jpg").c_str());
  return Command{{"cut.jpg", "out.tif", "x", "x", "2", "300"}};
}

// A 40 x 32 grey page at 150 dpi in one JPEG-compressed strip whose byte count is cut to a
// third: libtiff's JPEG decoder meets the end of the data early.
Command JpegStripCutShort(const RunFolders& f) {
  fixture::PageSpec page = fixture::GreyPage(40, 32, 150, COMPRESSION_JPEG);
  EXPECT_TRUE(fixture::WriteTiff(f.work.File("in.tif"), {page}, "wl"));
  std::string bytes = fixture::ReadFileBytes(f.work.File("in.tif"));
  const size_t entry = fixture::FindEntry(bytes, 0, TIFFTAG_STRIPBYTECOUNTS);
  EXPECT_NE(entry, std::string::npos);
  EXPECT_EQ(fixture::ReadLe16(bytes, entry + 2), uint32_t{TIFF_LONG});
  fixture::WriteLe32(bytes, entry + 8, fixture::ReadLe32(bytes, entry + 8) / 3);
  EXPECT_TRUE(fixture::WriteFileBytes(f.work.File("in.tif"), bytes));
  return Command{{"in.tif", "out.tif", "x", "x", "0", "300"}};
}

// --- Documents of several pages ----------------------------------------------------------------

std::string In(const RunFolders& f) { return f.work.File("in.tif"); }
std::string Out(const RunFolders& f) { return f.work.File("out.tif"); }

// The widths of the result's pages, sorted: pages the splitter converted come in any order.
std::vector<uint32_t> SortedWidths(const RunFolders& f) {
  std::vector<uint32_t> widths = multipage::Widths(multipage::ReadPages(Out(f)));
  std::sort(widths.begin(), widths.end());
  return widths;
}

// Bilevel pages at 200 dpi of the widths, each seeded with its width, converted to Group 4 at
// 300 dpi without a splitter library in reach.
std::function<Command(const RunFolders&)> BilevelDocument(
    std::vector<uint32_t> widths, std::function<void(TIFF*)> extraTags = nullptr) {
  return [widths, extraTags](const RunFolders& f) {
    std::vector<fixture::PageSpec> pages;
    for (uint32_t w : widths) {
      pages.push_back(multipage::Bilevel200(w, w));
      pages.back().extraTags = extraTags;
    }
    EXPECT_TRUE(fixture::WriteTiff(In(f), pages));
    return Command{multipage::Args(In(f), Out(f))};
  };
}

// An EXIF directory said to lie far beyond the end of the file.
void PointExifPastTheEnd(TIFF* tif) { TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t{0x7fff0000}); }

// An XMP packet one byte larger than the program carries.
void AddOversizedXmp(TIFF* tif) {
  const std::string packet =
      "<?xpacket begin=''?>" + std::string(1048577 - 40, ' ') + "<?xpacket end='w'?>";
  TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(packet.size() + 1), packet.c_str());
}

// A bilevel page of noise, 256 x 969 pixels at 300 dpi, stored uncompressed: its Group 4
// encoding ends a few hundred bytes past 64 KiB, with its directory's values placed beyond the
// end of what the encoder has written by then.
std::function<Command(const RunFolders&)> NoisePageNear64KiB() {
  return [](const RunFolders& f) {
    fixture::PageSpec page = fixture::BilevelPage(256, 969, 300, COMPRESSION_NONE);
    page.pattern = fixture::Pattern::kNoise;
    EXPECT_TRUE(fixture::WriteTiff(In(f), {page}));
    return Command{multipage::Args(In(f), Out(f))};
  };
}

// The result holds the input's pixels, Group 4; only the input and the result are left.
void ExpectSamePixelsInGroup4(const RunFolders& f, const Files&) {
  const std::vector<layout::Picture> input = judge::ViewedPictures(In(f));
  const std::vector<layout::Picture> result = judge::ViewedPictures(Out(f));
  ASSERT_EQ(input.size(), 1u);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].width, input[0].width);
  EXPECT_EQ(result[0].height, input[0].height);
  EXPECT_TRUE(result[0].rgb == input[0].rgb);
  const std::vector<multipage::PageInfo> pages = multipage::ReadPages(Out(f));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(f.work.List(), (std::vector<std::string>{"in.tif", "out.tif"}));
}

// Every page in order, half as wide again, 75 rows, Group 4 at 300 dpi; only the input and the
// result are left.
std::function<void(const RunFolders&, const Files&)> ExpectBilevelResult(
    std::vector<uint32_t> widths) {
  return [widths](const RunFolders& f, const Files&) {
    const std::vector<multipage::PageInfo> result = multipage::ReadPages(Out(f));
    std::vector<uint32_t> expectedWidths;
    for (uint32_t w : widths) expectedWidths.push_back(w * 3 / 2);
    EXPECT_EQ(multipage::Widths(result), expectedWidths);
    for (const multipage::PageInfo& page : result) {
      EXPECT_EQ(page.height, 75u);
      EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
      EXPECT_EQ(page.xResolution, 300);
      EXPECT_EQ(page.yResolution, 300);
    }
    EXPECT_EQ(f.work.List(), (std::vector<std::string>{"in.tif", "out.tif"}));
  };
}

// The page is converted as any other, without the metadata that was left behind.
void ExpectPageWithoutExifOrXmp(const RunFolders& f, const Files& before) {
  ExpectBilevelResult({40})(f, before);
  TIFF* tif = TIFFOpen(Out(f).c_str(), "r");
  ASSERT_NE(tif, nullptr);
  uint64_t exif = 0;
  uint32_t count = 0;
  const char* xmp = nullptr;
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif), 0);
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &xmp), 0);
  TIFFClose(tif);
}

// Three bilevel pages 40, 44 and 48 wide whose page 2 cannot be decoded, and a clean copy that
// the splitter double reads instead, as a library that repairs the page would; the page loop
// falls back to the splitter at page 3.
std::function<Command(const RunFolders&)> FallbackFromSpoiledPage(const std::string& libraryDir) {
  return [libraryDir](const RunFolders& f) {
    const std::string clean = f.work.File("clean.tif");
    EXPECT_TRUE(multipage::WriteThreePagesAndSpoiledCopy(clean, In(f)));
    return Command{multipage::Args(In(f), Out(f)),
                   multipage::Env(libraryDir, {{"PLEXAR_DOUBLE_SOURCE", clean}})};
  };
}

std::function<void(const RunFolders&, const Files&)> ExpectFallbackResult(
    std::vector<uint32_t> widths) {
  return [widths](const RunFolders& f, const Files&) {
    EXPECT_EQ(SortedWidths(f), widths);
    EXPECT_EQ(f.work.List(), (std::vector<std::string>{"clean.tif", "in.tif", "out.tif"}));
  };
}

// A failed run leaves nothing at the result path, whatever it had converted.
std::function<void(const RunFolders&, const Files&)> ExpectNoResult(
    std::vector<std::string> names) {
  return [names](const RunFolders& f, const Files&) { EXPECT_EQ(f.work.List(), names); };
}

// Pages 40, 44 and 48 wide split by the library first; its calls are recorded in "calls".
Command SplitterFirstThreePages(const RunFolders& f) {
  EXPECT_TRUE(fixture::WriteTiff(
      In(f), {multipage::Bilevel200(40), multipage::Bilevel200(44), multipage::Bilevel200(48)}));
  return Command{
      multipage::Args(In(f), Out(f), "0", 0, true),
      multipage::Env(PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_CALLS", f.work.File("calls")}})};
}

std::vector<std::string> CallsOf(const RunFolders& f) {
  const std::string path = f.work.File("calls");
  std::vector<std::string> lines;
  std::istringstream stream(fixture::FileExists(path) ? fixture::ReadFileBytes(path) : "");
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The page loop never ran, so no page was converted twice. The library was called once: with
// the input copy beside the folder, named like it; the folder without a trailing separator;
// 1, 0, 1; both private to the user.
void ExpectOneSplitOfThreePages(const RunFolders& f, const Files&) {
  EXPECT_EQ(SortedWidths(f), (std::vector<uint32_t>{60, 66, 72}));
  const std::vector<std::string> recorded = CallsOf(f);
  ASSERT_EQ(recorded.size(), 1u);
  std::vector<std::string> fields;
  std::istringstream record(recorded[0]);
  for (std::string field; std::getline(record, field, '|');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 7u) << recorded[0];
  const std::string suffix = "input.tif";
  ASSERT_GT(fields[0].size(), suffix.size());
  const std::string folder = fields[0].substr(0, fields[0].size() - suffix.size());
  EXPECT_EQ(fields[0].substr(folder.size()), suffix);
  EXPECT_TRUE(multipage::IsPrefixAndNumber(folder, f.tmp.path() + "/corvane_Orvel_")) << folder;
  EXPECT_EQ(fields[1], folder);
  EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()),
            (std::vector<std::string>{"1", "0", "1", "input 600", "folder 700"}));
  EXPECT_EQ(f.work.List(), (std::vector<std::string>{"calls", "in.tif", "out.tif"}));
}

// Pages 40 and 44 wide, the splitter first, through the library in libraryDir (none when
// empty) with the double's settings in env, or with TMPDIR a folder that does not exist.
std::function<Command(const RunFolders&)> SplitterFirstTwoPages(
    const std::string& libraryDir, std::map<std::string, std::string> env = {},
    bool missingTmpdir = false) {
  return [libraryDir, env, missingTmpdir](const RunFolders& f) {
    EXPECT_TRUE(fixture::WriteTiff(In(f), {multipage::Bilevel200(40), multipage::Bilevel200(44)}));
    std::map<std::string, std::string> all = env;
    all["PLEXAR_DOUBLE_CALLS"] = f.work.File("calls");
    if (missingTmpdir) all["TMPDIR"] = f.tmp.File("missing");
    return Command{multipage::Args(In(f), Out(f), "0", 0, true), multipage::Env(libraryDir, all)};
  };
}

// The page loop converted both pages after the failed split (its log says so), which called
// the library as many times as given; the run failed, so nothing is at the result path.
std::function<void(const RunFolders&, const Files&)> ExpectLoopAfterFailedSplit(size_t calls) {
  return [calls](const RunFolders& f, const Files&) {
    EXPECT_EQ(CallsOf(f).size(), calls);
    EXPECT_FALSE(fixture::FileExists(Out(f)));
  };
}

// --- Split mode ----------------------------------------------------------------------------------

// The three different pages as in_0.tif, and as damaged.tif with the byte count of page 2's
// only strip 4096 bytes beyond the file's size.
Command SplitFixtures(const RunFolders& f, const std::string& input, const std::string& pattern) {
  std::vector<fixture::PageSpec> pages = multipage::ThreePages();
  pages[1].tileWidth = pages[1].tileLength = 0;
  const std::string intact = f.work.File("in_0.tif");
  EXPECT_TRUE(fixture::WriteTiff(intact, pages));
  const uint64_t fileSize = fixture::ReadFileBytes(intact).size();
  EXPECT_TRUE(fixture::WriteFileBytes(f.work.File("damaged.tif"), fixture::ReadFileBytes(intact)));
  EXPECT_TRUE(pagecheck::PatchTagArray(f.work.File("damaged.tif"), 1, TIFFTAG_STRIPBYTECOUNTS, 0,
                                       fileSize + 4096));
  return Command{
      {input, pattern, "split_tiff"}, {}, {{"{byte count}", std::to_string(fileSize + 4096)}}};
}

std::function<void(const RunFolders&, const Files&)> ExpectFiles(std::vector<std::string> names) {
  return [names](const RunFolders& f, const Files&) { EXPECT_EQ(f.work.List(), names); };
}

// --- What a converted page is --------------------------------------------------------------------

// A picture of black bars on white, as 8-bit RGB values.
std::vector<double> Bars(size_t width, size_t height) {
  std::vector<double> rgb;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const double level = (y % 4 < 2 && x % 6 < 4) ? 0.0 : 255.0;
      rgb.insert(rgb.end(), {level, level, level});
    }
  }
  return rgb;
}

// A picture of one grey level.
std::vector<double> Level(size_t width, size_t height, double level) {
  return std::vector<double>(width * height * 3, level);
}

// A ramp: red across, green down, blue constant.
std::vector<double> Colours(size_t width, size_t height) {
  std::vector<double> rgb;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {255.0 * x / (width - 1), 255.0 * y / (height - 1), 96.0});
    }
  }
  return rgb;
}

// The converted page out.tif has this compression and number of samples.
std::function<void(const RunFolders&, const Files&)> ExpectLayout(uint16_t compression,
                                                                  uint16_t samples) {
  return [compression, samples](const RunFolders& f, const Files&) {
    const inputs::TiffPage page = inputs::ReadTiffPage(f.work.File("out.tif"));
    EXPECT_EQ(page.compression, compression);
    EXPECT_EQ(page.samplesPerPixel, samples);
  };
}

// A dot.png of width x 1 grey pixels at 200 dpi, resampled to 100: the page is given one
// pixel each way at the least, the size its log line shows.
GoldenCase TinyPage(const char* name, size_t width) {
  return {name,
          [width](const RunFolders& f) {
            inputs::WritePicture(f.work.File("dot.png"), inputs::Encoding::kPngRgb, width, 1,
                                 Level(width, 1, 128), 200);
            return Command{{"dot.png", "out.tif", "x", "x", "0", "100"}};
          },
          0,
          [](const RunFolders& f, const Files&) {
            const inputs::TiffPage page = inputs::ReadTiffPage(f.work.File("out.tif"));
            EXPECT_EQ(page.width, 1u);
            EXPECT_EQ(page.length, 1u);
          }};
}

// --- The table -----------------------------------------------------------------------------------

std::vector<GoldenCase> Cases() {
  const std::string kDouble = PLEXAR_DOUBLE_DIR;
  return {
      // Paths that end before any conversion.
      {"NoArguments", [](const RunFolders&) { return Command{}; }, 1, ExpectNothingLeft},
      {"SplitModeWithMissingInput",
       [](const RunFolders&) {
         return Command{{"missing.tif", "page%d.tif", "split_tiff"}};
       },
       1, ExpectNothingLeft},
      {"ConformingPageIsCopied", Conforming("out.tif"), 0, ExpectCopied},
      {"LibtiffWarningKeepsSuccess", Conforming("out.tif", AddUnknownTag), 0, ExpectCopied},
      {"ImagingLibraryTagsAreKnown", Conforming("out.tif", AddImagingLibraryTags), 0,
       [](const RunFolders& f, const Files& before) {
         ExpectCopied(f, before);
         EXPECT_NE(fixture::FindEntry(fixture::ReadFileBytes(f.work.File("in.tif")), 0, 37724),
                   std::string::npos);
       }},
      {"NotATiffIsCopiedAndFails",
       [](const RunFolders& f) {
         EXPECT_TRUE(fixture::WriteFileBytes(f.work.File("in.tif"), "This is not a TIFF file.\n"));
         return Command{{"in.tif", "out.tif", "x", "y", "0", "300"}};
       },
       1, ExpectLeftAsItWas},
      // The same in split mode, whose result path is the pattern of the page files: nothing is
      // left at the pattern's own name either.
      {"SplitModeNotATiffLeavesNothing",
       [](const RunFolders& f) {
         EXPECT_TRUE(fixture::WriteFileBytes(f.work.File("in.tif"), "This is not a TIFF file.\n"));
         return Command{{"in.tif", "page%d.tif", "split_tiff"}};
       },
       1, ExpectLeftAsItWas},
      {"OldResultIsDeletedWhenTheRunFails",
       [](const RunFolders& f) {
         EXPECT_TRUE(fixture::WriteFileBytes(f.work.File("out.tif"), "an old result"));
         return Command{{"missing.tif", "out.tif", "x", "y", "0", "300"}};
       },
       1, ExpectNothingLeft},
      {"FailedCopyIsAFailure", Conforming("absent/out.tif"), 1,
       [](const RunFolders& f, const Files&) {
         EXPECT_EQ(f.work.List(), std::vector<std::string>{"in.tif"});
       }},
      {"SameFileByTheSamePathIsRefused", Conforming("in.tif"), 1, ExpectLeftAsItWas},
      {"SameFileByAnotherPathIsRefused", Conforming("./in.tif"), 1, ExpectLeftAsItWas},
      {"SameFileThroughAHardLinkIsRefused",
       [](const RunFolders& f) {
         Command run = Conforming("link.tif")(f);
         EXPECT_EQ(::link(f.work.File("in.tif").c_str(), f.work.File("link.tif").c_str()), 0);
         return run;
       },
       1, ExpectLeftAsItWas},

      // What a converted page is: the colour class its pixels have, the resolution its result
      // line reports, the size a tiny page is given, an EXIF orientation applied once.
      // A PNG whose palette holds black and white, in colour mode: its pixels are black and
      // white, so without upsample it is a Group 4 page, and the input line calls it bilevel.
      // PNG stores 150 dpi as 5905 pixels per metre, read as 59.05 per centimetre.
      {"BlackAndWhitePalettePngInColourModeIsAGroup4Page",
       [](const RunFolders& f) {
         inputs::WritePicture(f.work.File("scan.png"), inputs::Encoding::kPngPalette, 24, 16,
                              Bars(24, 16), 150);
         return Command{{"scan.png", "out.tif", "x", "x", "2", "300", "1", "50", "0"}};
       },
       0,
       [](const RunFolders& f, const Files& before) {
         ExpectLayout(COMPRESSION_CCITTFAX4, 1)(f, before);
         EXPECT_EQ(inputs::ReadTiffPage(f.work.File("out.tif")).bitsPerSample, 1);
       }},
      // A JPEG of three components whose pixels are all grey, in colour mode: a grey page.
      {"RgbJpegOfGreyPixelsIsAGreyPage",
       [](const RunFolders& f) {
         inputs::WritePicture(f.work.File("grey.jpg"), inputs::Encoding::kJpegRgb, 40, 30,
                              Level(40, 30, 128), 150);
         return Command{{"grey.jpg", "out.tif", "x", "x", "2", "300", "1", "50", "0"}};
       },
       0, ExpectLayout(COMPRESSION_JPEG, 1)},
      // A PNG without resolution at the request 72: the rules take it as 72 dpi and leave it,
      // and the page carries the 72 dpi per inch its result line reports, so that the next run
      // copies it instead of converting it again.
      {"PageWithoutResolutionCarriesTheOneItsLogReports",
       [](const RunFolders& f) {
         inputs::WritePicture(f.work.File("bars.png"), inputs::Encoding::kPng1BitGrey, 24, 16,
                              Bars(24, 16), 0);
         return Command{{"bars.png", "out.tif", "x", "x", "0", "72"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         const inputs::TiffPage page = inputs::ReadTiffPage(f.work.File("out.tif"));
         EXPECT_EQ(page.xResolution, 72.0f);
         EXPECT_EQ(page.yResolution, 72.0f);
         EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
         const testenv::RunResult again =
             testenv::RunIn(f, {"out.tif", "again.tif", "x", "x", "0", "72"});
         EXPECT_NE(again.out.find("\nNo conversion necessary, only copying the file.\n"),
                   std::string::npos)
             << again.out;
         EXPECT_EQ(fixture::ReadFileBytes(f.work.File("again.tif")),
                   fixture::ReadFileBytes(f.work.File("out.tif")));
       }},
      // Pages of one and two pixels at 200 dpi, resampled to 100. PNG stores 200 dpi as 7874
      // pixels per metre, read as 78.74 per centimetre.
      TinyPage("OnePixelPageStaysOnePixel", 1),
      TinyPage("TwoPixelPageIsResizedToOnePixel", 2),
      // A camera picture turned by its EXIF orientation (6: a quarter clockwise), with a paper
      // size: it is put upright, resized to the portrait paper and stored top-left, not
      // stretched as stored and tagged. At 20 dpi, A5 is 116 x 166 pixels.
      {"ExifOrientedJpegIsUprightBeforeItsPaperSize",
       [](const RunFolders& f) {
         inputs::WritePicture(f.work.File("camera.jpg"), inputs::Encoding::kJpegRgb, 24, 16,
                              Colours(24, 16), 20, 6);
         return Command{
             {"camera.jpg", "out.tif", "x", "x", "2", "20", "0", "50", "0", "10", "0", "0", "4"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(
             TIFFOpen(f.work.File("out.tif").c_str(), "r"), &TIFFClose);
         ASSERT_TRUE(tif);
         uint16_t orientation = ORIENTATION_TOPLEFT;
         TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation);
         EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
         // Upright, the picture's first stored column (red 0) runs along the top: the top
         // left is its last row (green high), the top right its first (green low).
         std::vector<uint32_t> raster(116 * 166);
         ASSERT_TRUE(
             TIFFReadRGBAImageOriented(tif.get(), 116, 166, raster.data(), ORIENTATION_TOPLEFT, 1));
         EXPECT_LT(TIFFGetR(raster[2 * 116 + 2]), 60u);
         EXPECT_GT(TIFFGetG(raster[2 * 116 + 2]), 195u);
         EXPECT_LT(TIFFGetR(raster[2 * 116 + 113]), 60u);
         EXPECT_LT(TIFFGetG(raster[2 * 116 + 113]), 60u);
       }},
      // Single pages converted.
      {"ColourJpegTo300Dpi",
       [](const RunFolders& f) {
         inputs::WriteColourJpeg(f.work.File("photo.jpg"), 40, 30, 150);
         return Command{{"photo.jpg", "out.tif", "x", "x", "2", "300"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         const inputs::TiffPage page = inputs::ReadTiffPage(f.work.File("out.tif"));
         EXPECT_EQ(page.width, 80u);
         EXPECT_EQ(page.length, 60u);
         EXPECT_EQ(page.compression, COMPRESSION_JPEG);
         EXPECT_EQ(page.samplesPerPixel, 3);
         EXPECT_EQ(page.xResolution, 300.0f);
         EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
         EXPECT_EQ(f.work.List(), (std::vector<std::string>{"out.tif", "photo.jpg"}));
       }},
      // 118.11 pixels per centimetre is 300 per inch: the page already has the requested
      // resolution, and the written page states it in inches. The input lines show what the
      // file declares.
      {"PngWithResolutionPerCentimetre",
       [](const RunFolders& f) {
         inputs::WriteColourPngPerCentimetre(f.work.File("scan.png"), 30, 20, 118.11);
         return Command{{"scan.png", "out.tif", "x", "x", "2", "300"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         const inputs::TiffPage page = inputs::ReadTiffPage(f.work.File("out.tif"));
         EXPECT_EQ(page.width, 30u);
         EXPECT_EQ(page.xResolution, 300.0f);
         EXPECT_EQ(page.yResolution, 300.0f);
         EXPECT_EQ(page.resolutionUnit, RESUNIT_INCH);
       }},
      // An old-style JPEG page at its own resolution in colour mode 2 is not copied as it is:
      // libtiff hands out no raw data of it, so the page loop extracts it decoded (libtiff's
      // warning about the old scheme is its line), and the result is a new-style JPEG page of
      // the colours libtiff decodes. The page file's size depends on the decoded layout, the
      // result's on the encoder: both are masked.
      {"OldStyleJpegPageIsConverted",
       [](const RunFolders& f) {
         ojpeg::Page page;
         std::string error;
         const std::string bytes = ojpeg::BuildTiff(page, &error);
         EXPECT_FALSE(bytes.empty()) << error;
         EXPECT_TRUE(fixture::WriteFileBytes(In(f), bytes));
         return Command{{"in.tif", "out.tif", "x", "x", "2", "150", "0", "50", "0", "96"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         const inputs::TiffPage page = inputs::ReadTiffPage(Out(f));
         EXPECT_EQ(page.compression, COMPRESSION_JPEG);
         EXPECT_EQ(page.samplesPerPixel, 3);
         const std::vector<layout::Picture> input = judge::ViewedPictures(In(f));
         const std::vector<layout::Picture> result = judge::ViewedPictures(Out(f));
         ASSERT_EQ(input.size(), 1u);
         ASSERT_EQ(result.size(), 1u);
         judge::ExpectLike(input[0], result[0], {COMPRESSION_JPEG, 3, 8}, "old-style JPEG page");
         EXPECT_EQ(f.work.List(), (std::vector<std::string>{"in.tif", "out.tif"}));
       }},
      // A conforming page is converted when a paper size is requested and the page is not of
      // that size at the requested resolution (the A4 run: 664 x 813 at 300 dpi).
      {"ConformingPageIsScaledToThePaperSize",
       [](const RunFolders& f) {
         EXPECT_TRUE(fixture::WriteTiff(In(f), {fixture::BilevelPage(664, 813, 300)}));
         return Command{
             {"in.tif", "out.tif", "x", "x", "2", "300", "0", "75", "0", "96", "0", "0", "3"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         const inputs::TiffPage page = inputs::ReadTiffPage(Out(f));
         EXPECT_EQ(page.width, 2490u);
         EXPECT_EQ(page.length, 3510u);
         EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
       }},
      // A page that states its X resolution only (Y is 0) has square pixels: 400 dpi both
      // ways, implausible for 20 x 10 pixels, so relabelled at 300 and not stretched (read as
      // 400 x 72 it became 15 x 41).
      {"OneResolutionMeansSquarePixels",
       [](const RunFolders& f) {
         fixture::PageSpec page = fixture::GreyPage(20, 10, 400);
         page.yResolution = 0;
         EXPECT_TRUE(fixture::WriteTiff(In(f), {page}));
         return Command{{"in.tif", "out.tif", "x", "x", "1", "300"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         const inputs::TiffPage page = inputs::ReadTiffPage(Out(f));
         EXPECT_EQ(page.width, 20u);
         EXPECT_EQ(page.length, 10u);
         EXPECT_EQ(page.xResolution, 300.0f);
         EXPECT_EQ(page.yResolution, 300.0f);
       }},
      // A 4-bit min-is-white page in mode 0: ImageMagick 6 reads such a page as its negative,
      // so it is decoded with libtiff instead. The input line shows the type of the pixels as
      // decoded (grey, 2); on the bilevel page the top row runs from black at the left (where
      // the picture's ramp starts) to white at the right.
      {"FourBitMinIsWhitePageIsNotANegative",
       [](const RunFolders& f) {
         layout::Layout page;
         page.photometric = PHOTOMETRIC_MINISWHITE;
         page.bitsPerSample = 4;
         std::string error;
         EXPECT_TRUE(layout::WriteLayouts(f.work.File("in.tif"), {page}, false, 150, &error))
             << error;
         return Command{{"in.tif", "out.tif", "x", "x", "0", "300", "1", "50", "0"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         const inputs::DecodedPage pixels = inputs::DecodeTiffPage(f.work.File("out.tif"));
         ASSERT_EQ(pixels.width, 24u);
         EXPECT_EQ(TIFFGetR(pixels.At(0, 0)), 0u);
         EXPECT_EQ(TIFFGetR(pixels.At(23, 0)), 255u);
       }},
      // A result that cannot be written ends the run with the system's reason, so that a
      // caller can tell a missing folder from a file-size limit or a full disk. The file-size
      // limit would otherwise end the process by signal, without a word. 4 blocks of 512
      // bytes leave room for the log, not for the page.
      // A page whose data ends early fails the run, not converted: the decoder's warning
      // stays in the log (ImageMagick's, or libtiff's for a TIFF page) and the reason follows.
      {"CutShortJpegFails", CutShortJpeg, 1,
       [](const RunFolders& f, const Files&) {
         EXPECT_EQ(f.work.List(), std::vector<std::string>{"cut.jpg"});
       }},
      {"JpegStripCutShortFails", JpegStripCutShort, 1, ExpectFiles({"in.tif"})},
      {"ResultInAMissingFolderSaysWhy", PhotoUnderLimit("", "missing/out.tif"), 1,
       ExpectOnlyThePhoto},
      {"ResultOverTheFileSizeLimitSaysWhy", PhotoUnderLimit("ulimit -f 4", "out.tif"), 1,
       ExpectOnlyThePhoto},

      // Documents of several pages: three pages become three Group 4 pages in order, and a
      // single page is written directly.
      {"ThreePagesConvertedInOrder", BilevelDocument({40, 44, 48}), 0,
       ExpectBilevelResult({40, 44, 48})},
      {"SinglePageWrittenDirectly", BilevelDocument({40}), 0, ExpectBilevelResult({40})},
      // Metadata that cannot be carried is left behind with one line; the page is converted.
      {"CorruptExifDirectoryIsLeftBehind", BilevelDocument({40}, PointExifPastTheEnd), 0,
       ExpectPageWithoutExifOrXmp},
      {"OversizedXmpPacketIsLeftBehind", BilevelDocument({40}, AddOversizedXmp), 0,
       ExpectPageWithoutExifOrXmp},
      // A page whose encoding ends just past 64 KiB is written whole.
      {"PageEncodedJustPast64KiB", NoisePageNear64KiB(), 0, ExpectSamePixelsInGroup4},
      // The fallback replaces the result only once the splitter has page files: one that
      // cannot run fails the run, which leaves no result; one that splits gives each page once.
      {"FallbackWithoutTheLibraryFails", FallbackFromSpoiledPage(""), 1,
       ExpectNoResult({"clean.tif", "in.tif"})},
      {"FallbackSplitReplacesTheResult", FallbackFromSpoiledPage(kDouble), 0,
       ExpectFallbackResult({60, 66, 72})},
      // A page whose byte count is just beyond the file's size cannot be extracted: the run
      // fails with the reason in libtiff's form.
      {"PageThatCannotBeExtracted",
       [](const RunFolders& f) {
         EXPECT_TRUE(
             fixture::WriteTiff(In(f), {multipage::Bilevel200(40), multipage::Bilevel200(44)}));
         const uint64_t fileSize = fixture::ReadFileBytes(In(f)).size();
         EXPECT_TRUE(pagecheck::PatchTagArray(In(f), 0, TIFFTAG_STRIPBYTECOUNTS, 0, fileSize + 1));
         return Command{
             multipage::Args(In(f), Out(f)), {}, {{"{byte count}", std::to_string(fileSize + 1)}}};
       },
       1, ExpectFiles({"in.tif"})},

      // The splitter first: each page file's name starts the line of its conversion.
      {"SplitterFirstConvertsEveryPageFile", SplitterFirstThreePages, 0,
       ExpectOneSplitOfThreePages},
      // Each failure writes its lines, the last without a line end, and the page loop then
      // converts the pages without a further fallback; the failure code is the exit code.
      {"SplitterFirstWithoutTheLibrary", SplitterFirstTwoPages(""), 1,
       ExpectLoopAfterFailedSplit(0)},
      {"SplitterFirstWithoutTheEntry", SplitterFirstTwoPages(PLEXAR_WITHOUT_ENTRY_DIR), 1,
       ExpectLoopAfterFailedSplit(0)},
      {"SplitterFirstNegativeCode",
       SplitterFirstTwoPages(kDouble, {{"PLEXAR_DOUBLE_RESULT", "-5"}}), 251,
       ExpectLoopAfterFailedSplit(1)},
      {"SplitterFirstEmptyFolder", SplitterFirstTwoPages(kDouble, {{"PLEXAR_DOUBLE_RESULT", "0"}}),
       1, ExpectLoopAfterFailedSplit(1)},
      // The pages written before the failure are deleted unconverted, so the folder goes too.
      {"SplitterFirstFailsAfterWritingPages",
       SplitterFirstTwoPages(kDouble, {{"PLEXAR_DOUBLE_FAIL_AFTER_SPLIT", "4"}}), 4,
       ExpectLoopAfterFailedSplit(1)},
      {"SplitterFirstFolderCannotBeMade", SplitterFirstTwoPages(kDouble, {}, true), 1,
       ExpectLoopAfterFailedSplit(0)},
      // One page file whose conversion makes libtiff report an error fails the split after the
      // other page files were appended; the page loop then starts from an empty result, so each
      // page of the input is in it once, and the run still fails.
      {"PageLoopAfterAFailedSplit",
       [](const RunFolders& f) {
         const std::string spoiled = f.work.File("spoiled.tif");
         EXPECT_TRUE(multipage::WriteThreePagesAndSpoiledCopy(In(f), spoiled));
         return Command{multipage::Args(In(f), Out(f), "0", 0, true),
                        multipage::Env(PLEXAR_DOUBLE_DIR, {{"PLEXAR_DOUBLE_SOURCE", spoiled}})};
       },
       1, ExpectNoResult({"in.tif", "spoiled.tif"})},

      // Split mode: the settings, the check's lines for the two pages it reads, the two empty
      // lines around the silent split, and every page as a file of its own.
      {"SplitModeThreePages",
       [](const RunFolders& f) {
         EXPECT_TRUE(fixture::WriteTiff(In(f), multipage::ThreePages()));
         return Command{{"in.tif", "out_%d.tif", "split_tiff"}};
       },
       0,
       [](const RunFolders& f, const Files&) {
         EXPECT_EQ(f.work.List(),
                   (std::vector<std::string>{"in.tif", "out_0.tif", "out_1.tif", "out_2.tif"}));
         for (int k = 0; k < 3; ++k) {
           pagecheck::ExpectSamePage(In(f), k, f.work.File("out_" + std::to_string(k) + ".tif"), 0);
         }
       }},
      // A split that stops says why, in the one line that belongs to its cause: a page whose
      // byte count is beyond the file's size (in libtiff's form, as the copy's failures are),
      // and a page file that would be the input.
      {"SplitStopsAtAByteCountBeyondTheFile",
       [](const RunFolders& f) { return SplitFixtures(f, "damaged.tif", "out_%d.tif"); }, 1,
       ExpectFiles({"damaged.tif", "in_0.tif", "out_0.tif"})},
      {"SplitStopsWhereAPageFileWouldBeTheInput",
       [](const RunFolders& f) { return SplitFixtures(f, "in_0.tif", "in_%d.tif"); }, 1,
       ExpectFiles({"damaged.tif", "in_0.tif"})},
  };
}

class GoldenLog : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenLog, Matches) {
  const GoldenCase& c = GetParam();
  RunFolders folders;
  const Command run = c.prepare(folders);
  ASSERT_FALSE(HasFailure()) << "the fixture could not be made";
  const Files before = Contents(folders.work);

  const testenv::RunResult result = testenv::RunIn(folders, run.args, run.env, run.program);

  EXPECT_TRUE(golden::MatchesGolden(c.name, result, folders, run.values));
  EXPECT_EQ(result.exitCode, c.exitCode);
  // No temporary file or folder of the run survives it.
  EXPECT_EQ(folders.tmp.List(), std::vector<std::string>{});
  if (c.after) c.after(folders, before);
}

INSTANTIATE_TEST_SUITE_P(MainPaths, GoldenLog, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace

// What the harness masks and reorders before comparing, and nothing else: a mask that hid too
// much would let a wrong log pass.
TEST(GoldenLogHarness, CanonicalFormMasksOnlyWhatVaries) {
  const RunFolders folders;
  const std::string work = folders.work.path();
  const std::string tmp = folders.tmp.path();
  const struct {
    const char* name;
    std::string log;
    bool maskSizes;
    std::string canonical;
  } cases[] = {
      {"folders", "sFileInput: " + work + "/in.tif\nat " + tmp + "/corvane_Orvel_1765970000x\n",
       false, "sFileInput: {work}/in.tif\nat {tmp}/corvane_Orvel_#x\n"},
      {"sizes kept", "Filesize: 1234\n", false, "Filesize: 1234\n"},
      {"sizes masked", "Filesize: 1234\nFilesize: 7\n", true, "Filesize: #\nFilesize: #\n"},
      {"where", "Caught exception: too wide `p.tif' @ error/cache.c/OpenPixelCache/3984\n", false,
       "Caught exception: too wide `p.tif' @ {where}\n"},
      {"not a where", "a @ b/c\nx @ error/cache.c/OpenPixelCache/line\n", false,
       "a @ b/c\nx @ error/cache.c/OpenPixelCache/line\n"},
      {"page files in name order",
       "Trying\nPage_003.tifInput 3\nResult: 3\nPage_001.tifError\nInput 1\nResult: 1\n"
       "Page_002.tifInput 2\nResult: 2\nInput 4\nResult: 4\n\n",
       false,
       "Trying\nPage_001.tifError\nInput 1\nResult: 1\nPage_002.tifInput 2\nResult: 2\n"
       "Page_003.tifInput 3\nResult: 3\nInput 4\nResult: 4\n\n"},
      // Only consecutive blocks are put in order: a line between them stays where it is.
      {"runs apart", "Page_002.tifInput 2\nResult: 2\nbetween\nPage_001.tifInput 1\nResult: 1\n",
       false, "Page_002.tifInput 2\nResult: 2\nbetween\nPage_001.tifInput 1\nResult: 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(golden::Canonical(c.log, folders, c.maskSizes), c.canonical) << c.name;
  }
}

TEST(GoldenLogHarness, StandInsAreFilledInAndAMismatchShowsItsLines) {
  const RunFolders folders;
  ASSERT_TRUE(fixture::WriteFileBytes(folders.work.File("out.tif"), "12345"));
  EXPECT_EQ(golden::Expand("Filesize: {size of out.tif}, {size of gone.tif}, {count}\n", folders,
                           {{"{count}", "9"}}),
            "Filesize: 5, {size of gone.tif}, 9\n");

  EXPECT_EQ(golden::LineDiff("a\nb\nc\nd\ne\nf\ng\nh\ni\n", "a\nb\nc\nd\nE\nf\ng\nh\ni"),
            "--- expected\n+++ actual\n"
            "@@ -2,8 +2,8 @@\n b\n c\n d\n-e\n+E\n f\n g\n h\n-i\n+i\n"
            "\\ No newline at end of text\n");
}
