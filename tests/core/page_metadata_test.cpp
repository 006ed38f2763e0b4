// What describes a document reaches every page the program writes, on every path: the
// descriptive texts, the XMP packet, IPTC, Photoshop resources and the EXIF and GPS
// directories, read back from the result with libtiff and with exiftool and compared with the
// input's. A converted page restates the EXIF entries its new pixels decide. Bad metadata is
// left behind with one log line and costs no page.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "convert/image_inputs.h"
#include "multipage/multipage_run.h"
#include "support/linked_imaging.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using testenv::RunFolders;
using Values = std::map<std::string, std::string>;

constexpr const char* kExiftool = "/usr/bin/exiftool";

// The descriptive texts of page p (from 1), by tag, and their names as exiftool gives them.
struct TextTag {
  uint32_t tag;
  const char* exiftoolName;
};
const TextTag kTextTags[] = {
    {TIFFTAG_IMAGEDESCRIPTION, "IFD0:ImageDescription"},
    {TIFFTAG_DOCUMENTNAME, "IFD0:DocumentName"},
    {TIFFTAG_PAGENAME, "IFD0:PageName"},
    {TIFFTAG_MAKE, "IFD0:Make"},
    {TIFFTAG_MODEL, "IFD0:Model"},
    {TIFFTAG_SOFTWARE, "IFD0:Software"},
    {TIFFTAG_DATETIME, "IFD0:ModifyDate"},
    {TIFFTAG_ARTIST, "IFD0:Artist"},
    {TIFFTAG_HOSTCOMPUTER, "IFD0:HostComputer"},
    {TIFFTAG_COPYRIGHT, "IFD0:Copyright"},
};

std::string Text(uint32_t tag, int page) {
  const std::string p = std::to_string(page);
  switch (tag) {
    case TIFFTAG_IMAGEDESCRIPTION:
      return "Minutes of the board, sheet " + p;
    case TIFFTAG_DOCUMENTNAME:
      return "Board minutes 1952";
    case TIFFTAG_PAGENAME:
      return "Sheet " + p;
    case TIFFTAG_MAKE:
      return "Archive Scanners";
    case TIFFTAG_MODEL:
      return "AS-400 book scanner";
    case TIFFTAG_SOFTWARE:
      return "Capture 5.1";
    case TIFFTAG_DATETIME:
      return "2024:03:0" + p + " 10:20:30";
    case TIFFTAG_ARTIST:
      return "Digitisation team";
    case TIFFTAG_HOSTCOMPUTER:
      return "scan-station-" + p;
    default:
      break;
  }
  return "City Archive, all rights reserved";
}

std::string Xmp(int page) {
  const std::string p = std::to_string(page);
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
         "<dc:identifier>ARC-1952-017-" +
         p +
         "</dc:identifier>"
         "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Board minutes, sheet " +
         p +
         "</rdf:li></rdf:Alt></dc:title>"
         "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// IPTC: the record version, then the object name "Sheet <p>".
std::string Iptc(int page) {
  const std::string name = "Sheet " + std::to_string(page);
  return std::string("\x1c\x02\x00\x00\x02\x00\x04", 7) + "\x1c\x02\x05" + '\0' +
         static_cast<char>(name.size()) + name;
}

// Photoshop resources: the global lighting angle 30 + p, then (unless withoutResolution) the
// resolution, 200 dpi, which a converted page no longer has.
std::string Photoshop(int page, bool withoutResolution = false) {
  const std::string angle =
      std::string("8BIM\x04\x0d\0\0\0\0\0\x04\0\0\0", 15) + static_cast<char>(30 + page);
  const std::string resolution(
      "8BIM\x03\xed\0\0\0\0\0\x10"
      "\0\xc8\0\0\0\x01\0\x01\0\xc8\0\0\0\x01\0\x01",
      28);
  return withoutResolution ? angle : angle + resolution;
}

// Sets everything above for page p on the directory being written.
void SetDescription(TIFF* tif, int page) {
  for (const TextTag& text : kTextTags) {
    TIFFSetField(tif, text.tag, Text(text.tag, page).c_str());
  }
  const std::string xmp = Xmp(page);
  const std::string iptc = Iptc(page);
  const std::string photoshop = Photoshop(page);
  TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(xmp.size()), xmp.data());
  TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(iptc.size()), iptc.data());
  TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(photoshop.size()), photoshop.data());
}

// The EXIF and GPS entries exiftool adds to the first page of every input.
const std::vector<std::string> kExifArguments = {
    "-ExifIFD:DateTimeOriginal=2024:03:01 10:20:30", "-ExifIFD:ExposureTime=0.008",
    "-ExifIFD:ColorSpace#=1", "-GPS:GPSLatitude=48.5", "-GPS:GPSLatitudeRef=N"};

// Runs exiftool on path with the arguments; true when it updated the file.
bool Exiftool(const std::string& path, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-q", "-overwrite_original"});
  arguments.push_back(path);
  const testenv::RunResult run = testenv::RunProgram(arguments, "", {}, kExiftool);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  return run.exitCode == 0;
}

// Everything exiftool reads of the file's first page, as "Group:Name" -> value (numbers as
// numbers; of a name that several pages have, the first page's).
Values ExiftoolValues(const std::string& path) {
  const testenv::RunResult run =
      testenv::RunProgram({"-args", "-G1", "-a", "-n", path}, "", {}, kExiftool);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Values values;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (line.size() < 2 || line[0] != '-' || equals == std::string::npos) continue;
    // The first page's entries come first; later pages' do not replace them.
    values.emplace(line.substr(1, equals - 1), line.substr(equals + 1));
  }
  return values;
}

// What libtiff reads of one page of a file.
struct PageRead {
  Values texts;  // by exiftool name
  std::string xmp, iptc, photoshop;
  uint32_t width = 0;
  std::string dateTimeOriginal;  // from the EXIF directory
  uint32_t pixelXDimension = 0;
  std::string latitudeRef;  // from the GPS directory
};

std::string Block(TIFF* tif, uint32_t tag) {
  uint32_t count = 0;
  const char* bytes = nullptr;
  if (!TIFFGetField(tif, tag, &count, &bytes) || bytes == nullptr) return std::string();
  return std::string(bytes, count);
}

std::vector<PageRead> ReadPages(const std::string& path) {
  std::vector<PageRead> pages;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return pages;
  for (tdir_t index = 0;; ++index) {
    if (!TIFFSetDirectory(tif, index)) break;
    PageRead page;
    for (const TextTag& text : kTextTags) {
      char* value = nullptr;
      if (TIFFGetField(tif, text.tag, &value)) page.texts[text.exiftoolName] = value;
    }
    page.xmp = Block(tif, TIFFTAG_XMLPACKET);
    page.iptc = Block(tif, TIFFTAG_RICHTIFFIPTC);
    page.photoshop = Block(tif, TIFFTAG_PHOTOSHOP);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    uint64_t exif = 0;
    uint64_t gps = 0;
    TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif);
    TIFFGetField(tif, TIFFTAG_GPSIFD, &gps);
    if (exif != 0 && TIFFReadEXIFDirectory(tif, exif)) {
      char* date = nullptr;
      if (TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &date)) page.dateTimeOriginal = date;
      TIFFGetField(tif, EXIFTAG_PIXELXDIMENSION, &page.pixelXDimension);
    }
    if (gps != 0 && TIFFReadGPSDirectory(tif, gps)) {
      char* ref = nullptr;
      if (TIFFGetField(tif, GPSTAG_LATITUDEREF, &ref)) page.latitudeRef = ref;
    }
    pages.push_back(page);
  }
  TIFFClose(tif);
  return pages;
}

// A colour ramp of 8-bit values: red across, green down.
std::vector<double> Colours(size_t width, size_t height) {
  std::vector<double> rgb;
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      rgb.insert(rgb.end(), {static_cast<double>(x * 6), static_cast<double>(y * 8), 100.0});
    }
  }
  return rgb;
}

// How the input is made.
enum class Input { kTiff, kJpeg, kPng };

// A path through the program: its input, how it is run, the files its pages end up in.
struct PathCase {
  const char* name;
  Input input;
  int pages;        // of the input
  bool conforming;  // a TIFF input that needs no conversion
  bool converted;   // its pages are converted, not copied
  std::function<std::vector<std::string>(const multipage::Document&)> args;
  std::map<std::string, std::string> env;
  std::vector<std::string> results;  // the files holding the result's pages, in page order
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// The input: for a TIFF, pages of 40 + 4k pixels (conforming: at 300 dpi, as colour mode 0
// asks), each with its texts, XMP, IPTC and Photoshop resources set with libtiff, and EXIF and
// GPS entries added to the first page with exiftool; for a JPEG or PNG, everything set with
// exiftool.
std::string WriteInput(const PathCase& c, const multipage::Document& d) {
  if (c.input == Input::kTiff) {
    std::vector<fixture::PageSpec> pages;
    for (int p = 1; p <= c.pages; ++p) {
      fixture::PageSpec page =
          c.conforming ? fixture::BilevelPage(64, 48, 300) : multipage::Bilevel200(36 + 4 * p, p);
      page.extraTags = [p](TIFF* tif) { SetDescription(tif, p); };
      pages.push_back(page);
    }
    EXPECT_TRUE(fixture::WriteTiff(d.in, pages));
    EXPECT_TRUE(Exiftool(d.in, kExifArguments));
    return d.in;
  }
  const std::string path = d.work.File(c.input == Input::kJpeg ? "scan.jpg" : "scan.png");
  inputs::WritePicture(
      path, c.input == Input::kJpeg ? inputs::Encoding::kJpegRgb : inputs::Encoding::kPngRgb, 40,
      30, Colours(40, 30), 200);
  std::vector<std::string> arguments = kExifArguments;
  for (const TextTag& text : kTextTags) {
    arguments.push_back("-" + std::string(text.exiftoolName) + "=" + Text(text.tag, 1));
  }
  arguments.push_back("-XMP-dc:Identifier=ARC-1952-017-1");
  arguments.push_back("-XMP-dc:Title=Board minutes, sheet 1");
  arguments.push_back("-IPTC:ObjectName=Sheet 1");
  EXPECT_TRUE(Exiftool(path, arguments));
  return path;
}

std::vector<PathCase> PathCases() {
  const std::string kDouble = PLEXAR_DOUBLE_DIR;
  auto convert = [](const std::string& input) {
    return [input](const multipage::Document& d) {
      return multipage::Args(input.empty() ? d.in : d.work.File(input), d.out, "2");
    };
  };
  const std::vector<std::string> out = {"out.tif"};
  return {
      {"ConformingCopy",
       Input::kTiff,
       1,
       true,
       false,
       [](const multipage::Document& d) {
         return std::vector<std::string>{d.in, d.out, "x", "x", "0", "300"};
       },
       {},
       out},
      {"Split",
       Input::kTiff,
       3,
       false,
       false,
       [](const multipage::Document& d) {
         return std::vector<std::string>{d.in, d.work.File("out_%d.tif"), "split_tiff"};
       },
       {},
       {"out_0.tif", "out_1.tif", "out_2.tif"}},
      {"SinglePageConversion", Input::kTiff, 1, false, true, convert(""), {}, out},
      {"PagesOneAtATime",
       Input::kTiff,
       3,
       false,
       true,
       convert(""),
       {{"MAGICK_THREAD_LIMIT", "1"}},
       out},
      {"PagesAtOnce",
       Input::kTiff,
       3,
       false,
       true,
       convert(""),
       {{"MAGICK_THREAD_LIMIT", "3"}},
       out},
      {"ExternalSplitter", Input::kTiff, 3, false, true,
       [](const multipage::Document& d) { return multipage::Args(d.in, d.out, "2", 0, true); },
       multipage::Env(kDouble), out},
      {"JpegInput", Input::kJpeg, 1, false, true, convert("scan.jpg"), {}, out},
      {"PngInput", Input::kPng, 1, false, true, convert("scan.png"), {}, out},
  };
}

class MetadataPaths : public testing::TestWithParam<PathCase> {};

// Every page keeps what describes it; page 1 (with the EXIF and GPS entries) is also read with
// exiftool and compared field by field with the input as exiftool reads it.
TEST_P(MetadataPaths, EveryFieldReachesEveryPage) {
  const PathCase& c = GetParam();
  multipage::Document d;
  const std::string input = WriteInput(c, d);
  const Values inputValues = ExiftoolValues(input);
  const testenv::RunResult run = testenv::RunIn(d, c.args(d), c.env);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Metadata left behind"), std::string::npos) << run.out;

  // The result's pages, in order, each with the number of the input page it came from.
  std::vector<PageRead> pages;
  for (const std::string& file : c.results) {
    for (const PageRead& page : ReadPages(d.work.File(file))) pages.push_back(page);
  }
  ASSERT_EQ(pages.size(), static_cast<size_t>(c.pages));
  std::vector<int> order;
  for (const PageRead& page : pages) {
    // Which input page it is, by its width: the external splitter's pages come in the order
    // its folder lists them.
    const uint32_t inputWidth = c.converted ? page.width * 2 / 3 : page.width;
    const int p =
        c.input != Input::kTiff || c.conforming ? 1 : static_cast<int>(inputWidth - 36) / 4;
    SCOPED_TRACE("page " + std::to_string(p));
    order.push_back(p);
    for (const TextTag& text : kTextTags) {
      EXPECT_EQ(page.texts.count(text.exiftoolName) ? page.texts.at(text.exiftoolName) : "(none)",
                Text(text.tag, p))
          << text.exiftoolName;
    }
    if (c.input == Input::kTiff) {
      // As set on the input page, byte for byte.
      EXPECT_EQ(page.xmp, Xmp(p));
      EXPECT_EQ(page.iptc, Iptc(p));
      EXPECT_EQ(page.photoshop, Photoshop(p, c.converted));
    } else {
      EXPECT_NE(page.xmp.find("ARC-1952-017-1"), std::string::npos) << page.xmp;
      EXPECT_NE(page.iptc.find("Sheet 1"), std::string::npos);
    }
    if (p == 1) {
      EXPECT_EQ(page.dateTimeOriginal, "2024:03:01 10:20:30");
      EXPECT_EQ(page.latitudeRef, "N");
      if (c.converted) {
        EXPECT_EQ(page.pixelXDimension, page.width);
      }
    }
  }

  const int firstPage = order.front();
  std::sort(order.begin(), order.end());
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], static_cast<int>(k) + 1);

  // The result's first page as exiftool reads it, against the same page of the input: for
  // input page 1 as exiftool reads the input, for a later one (the external splitter's pages
  // may come in any order) as the fixture wrote it.
  Values result = ExiftoolValues(d.work.File(c.results.front()));
  Values expected;
  if (firstPage == 1) {
    std::vector<std::string> fields = {
        "XMP-dc:Identifier",    "XMP-dc:Title",    "IPTC:ObjectName",   "ExifIFD:DateTimeOriginal",
        "ExifIFD:ExposureTime", "GPS:GPSLatitude", "GPS:GPSLatitudeRef"};
    for (const TextTag& text : kTextTags) fields.push_back(text.exiftoolName);
    if (c.input == Input::kTiff) fields.push_back("Photoshop:GlobalAngle");
    for (const std::string& field : fields) {
      ASSERT_EQ(inputValues.count(field), 1u) << field;
      expected[field] = inputValues.at(field);
    }
  } else {
    for (const TextTag& text : kTextTags) expected[text.exiftoolName] = Text(text.tag, firstPage);
    expected["XMP-dc:Identifier"] = "ARC-1952-017-" + std::to_string(firstPage);
    expected["XMP-dc:Title"] = "Board minutes, sheet " + std::to_string(firstPage);
    expected["IPTC:ObjectName"] = "Sheet " + std::to_string(firstPage);
    expected["Photoshop:GlobalAngle"] = std::to_string(30 + firstPage);
  }
  for (const auto& [field, value] : expected) {
    const std::string got = result.count(field) ? result.at(field) : "(none)";
    if (field == "ExifIFD:ExposureTime" && got != "(none)") {
      // libtiff keeps the rationals of an EXIF directory as floats: 1/125 comes back as the
      // closest fraction to the float, 0.00800000038.
      EXPECT_NEAR(std::stod(got), std::stod(value), std::stod(value) * 1e-6) << field;
    } else {
      EXPECT_EQ(got, value) << field;
    }
  }
  // A copied page keeps its EXIF entries as they were; a converted one states its own size and
  // drops the colour space its old pixels had.
  if (firstPage != 1) return;
  if (c.converted) {
    EXPECT_EQ(result.count("ExifIFD:ColorSpace"), 0u);
    EXPECT_EQ(result["ExifIFD:ExifImageWidth"], result["IFD0:ImageWidth"]);
    EXPECT_EQ(result["ExifIFD:ExifImageHeight"], result["IFD0:ImageHeight"]);
  } else {
    EXPECT_EQ(result["ExifIFD:ColorSpace"], inputValues.at("ExifIFD:ColorSpace"));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MetadataPaths, testing::ValuesIn(PathCases()),
                         [](const testing::TestParamInfo<PathCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

namespace {

// Points the EXIF directory of the first EXIF block in bytes far beyond the block's end; false
// when the block has no such pointer.
bool PointExifPastTheEnd(std::string& bytes) {
  static const std::string kBigEndian("\x87\x69\x00\x04\x00\x00\x00\x01", 8);
  static const std::string kLittleEndian("\x69\x87\x04\x00\x01\x00\x00\x00", 8);
  size_t at = bytes.find(kBigEndian);
  if (at == std::string::npos) at = bytes.find(kLittleEndian);
  if (at == std::string::npos) return false;
  bytes.replace(at + 8, 4, std::string("\x7f\xff\x00\x00", 4));
  return true;
}

// Bad metadata of a JPEG or PNG input costs nothing but itself: the run succeeds, its log is
// that of the same picture without the metadata plus one line saying what was left behind.
struct BadMetadataCase {
  const char* name;
  inputs::Encoding encoding;
  const char* file;
  // Spoils the metadata of the picture at path (which has none yet).
  std::function<bool(const std::string& path)> spoil;
  const char* line;  // the line added to the log
};

void PrintTo(const BadMetadataCase& c, std::ostream* os) { *os << c.name; }

class BadMetadata : public testing::TestWithParam<BadMetadataCase> {};

TEST_P(BadMetadata, IsLeftBehindWithOneLine) {
  const BadMetadataCase& c = GetParam();
  RunFolders clean;
  RunFolders spoiled;
  for (const RunFolders* f : {&clean, &spoiled}) {
    inputs::WritePicture(f->work.File(c.file), c.encoding, 40, 30, Colours(40, 30), 200);
  }
  ASSERT_TRUE(c.spoil(spoiled.work.File(c.file)));
  auto run = [&c](const RunFolders& f) {
    const testenv::RunResult result = testenv::RunIn(f, multipage::Args(c.file, "out.tif", "2"));
    return std::make_pair(result.exitCode, testenv::MaskNumbersAfter(
                                               multipage::MaskFileSizes(result.out), "packet of "));
  };
  const auto [cleanExit, cleanLog] = run(clean);
  const auto [spoiledExit, spoiledLog] = run(spoiled);
  ASSERT_EQ(cleanExit, 0) << cleanLog;
  EXPECT_EQ(spoiledExit, cleanExit) << spoiledLog;
  const std::string line = std::string(c.line) + "\n";
  std::string rest = spoiledLog;
  const size_t at = rest.find(line);
  ASSERT_NE(at, std::string::npos) << spoiledLog;
  rest.erase(at, line.size());
  // ImageMagick built without XML support drops an XMP packet with a warning of its own, which
  // the program passes on as it does every ImageMagick warning: only there is that line allowed.
  const std::string xmlWarning = std::string(
                                     "Caught warning: tiffnorm: delegate library support "
                                     "not built-in `") +
                                 c.file + "' (XML) @ warning/profile.c/ValidateXMPProfile/";
  const size_t warning = rest.find(xmlWarning);
  if (!linked_imaging::ImagingReadsXmp() && warning != std::string::npos) {
    rest.erase(warning, rest.find('\n', warning) + 1 - warning);
  }
  EXPECT_EQ(rest, cleanLog);
  const std::vector<PageRead> pages = ReadPages(spoiled.work.File("out.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, 60u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadMetadata,
    testing::Values(
        BadMetadataCase{"JpegWithACorruptExifDirectory", inputs::Encoding::kJpegRgb, "scan.jpg",
                        [](const std::string& path) {
                          if (!Exiftool(path, {"-ExifIFD:DateTimeOriginal=2024:03:01 10:20:30",
                                               "-IFD0:Artist=Digitisation team"})) {
                            return false;
                          }
                          std::string bytes = fixture::ReadFileBytes(path);
                          return PointExifPastTheEnd(bytes) && fixture::WriteFileBytes(path, bytes);
                        },
                        "Metadata left behind: the EXIF directory could not be read; EXIF: Can "
                        "not read TIFF directory count"},
        BadMetadataCase{"PngWithAnOversizedXmpPacket", inputs::Encoding::kPngRgb, "scan.png",
                        [](const std::string& path) {
                          // A value this long goes to exiftool in a file, not on its command
                          // line.
                          const std::string value = path + ".description";
                          return fixture::WriteFileBytes(value, std::string(1048576, 'x')) &&
                                 Exiftool(path, {"-XMP-dc:Description<=" + value});
                        },
                        "Metadata left behind: the XMP packet of # bytes is larger than 1048576"}),
    [](const testing::TestParamInfo<BadMetadataCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
