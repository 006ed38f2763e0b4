// Shared plumbing of the multi-page tests: the documents they run the program on, with or
// without the splitter double, reading the result's pages back, and the hand-written log of
// one page conversion.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace multipage {

// The command line of a conversion run: colour mode, resolution 300, resolution mode 0,
// quality 50, the upsample switch, lowest resolution 96, no print-size limit, and the
// splitter-first switch.
inline std::vector<std::string> Args(const std::string& input, const std::string& result,
                                     const std::string& color = "0", int upsample = 0,
                                     bool splitFirst = false) {
  return {input, result, "x",
          "x",   color,  "300",
          "0",   "50",   std::to_string(upsample),
          "96",  "0",    splitFirst ? "1" : "0"};
}

// The environment of a run besides TMPDIR: the splitter double found through LD_LIBRARY_PATH
// when libraryDir is not empty.
inline std::map<std::string, std::string> Env(const std::string& libraryDir,
                                              std::map<std::string, std::string> extra = {}) {
  if (!libraryDir.empty()) extra["LD_LIBRARY_PATH"] = libraryDir;
  return extra;
}

// The folders of a run on one document: its input and result are in.tif and out.tif in the
// working folder.
struct Document : testenv::RunFolders {
  const std::string in = work.File("in.tif");
  const std::string out = work.File("out.tif");
};

// True when text is prefix followed by one or more digits and nothing else.
inline bool IsPrefixAndNumber(const std::string& text, const std::string& prefix) {
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// File sizes of the pages that the imaging library writes depend on its encoder version.
inline std::string MaskFileSizes(const std::string& log) {
  return testenv::MaskNumbersAfter(log, "Filesize: ");
}

// What page conversion logs for a bilevel Group 4 page of width x 50 pixels at 200 dpi,
// resampled to 300 dpi in mode 0 and appended to the result.
inline std::string BilevelPageLog(int width) {
  const std::string w = std::to_string(width);
  const std::string out = std::to_string(width * 300 / 200);
  return "Input:  Resolution 200x200, resolutionUnits: 1,  Type(ColorMode) 1(B/W)\n"
         "Input:  Size " +
         w +
         "x50, Density 200x200, Compression 8, Format TIFF, Filesize: #\n"
         "Resolution: 200, width:" +
         w +
         ", height:50...\n"
         "Mode: 0 Resizing to " +
         out +
         "x75!, Resolution 300 ...\n"
         "Writing multiple pages...\n"
         "Result: Resolution " +
         out +
         "x75, Density 300x300, Compression 8,  Type(ColorMode) 1, Format TIFF, Filesize: #\n";
}

// A bilevel Group 4 page of width x 50 pixels at 200 dpi; seed varies the text pattern.
inline fixture::PageSpec Bilevel200(uint32_t width, uint32_t seed = 1) {
  fixture::PageSpec page = fixture::BilevelPage(width, 50, 200);
  page.pattern = fixture::Pattern::kText;
  page.seed = seed;
  return page;
}

struct PageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t compression = 0;
  uint16_t samples = 0;
  uint16_t bits = 0;
  float xResolution = 0;
  float yResolution = 0;
  uint16_t resolutionUnit = 0;
  uint16_t extraSamples = 0;  // how many
};

// The pages of a TIFF file as libtiff reads them; empty when it does not open.
inline std::vector<PageInfo> ReadPages(const std::string& path) {
  std::vector<PageInfo> pages;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return pages;
  do {
    PageInfo page;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yResolution);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &page.extraSamples, &kinds);
    pages.push_back(page);
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

// Overwrites the stored data of page index of the file with bytes that open with a CCITT
// extension code, which the decoder rejects as a bad code word, leaving every tag intact.
// False when the file or the page cannot be read or written.
inline bool SpoilPageData(const std::string& path, int index) {
  std::string bytes = fixture::ReadFileBytes(path);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  uint64_t* offsets = nullptr;
  uint64_t* sizes = nullptr;
  bool found = TIFFSetDirectory(tif, static_cast<tdir_t>(index)) &&
               TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
               TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  for (uint32_t strip = 0; found && strip < TIFFNumberOfStrips(tif); ++strip) {
    found = offsets[strip] + sizes[strip] <= bytes.size();
    if (found) std::fill_n(bytes.begin() + static_cast<long>(offsets[strip]), sizes[strip], '\x02');
  }
  TIFFClose(tif);
  return found && fixture::WriteFileBytes(path, bytes);
}

// Three pages that differ in size, compression and layout, each with its page number.
inline std::vector<fixture::PageSpec> ThreePages() {
  std::vector<fixture::PageSpec> pages = {
      fixture::BilevelPage(40, 30, 200),
      fixture::GreyPage(20, 10, 200, COMPRESSION_LZW),
      fixture::RgbPage(32, 16, 200, COMPRESSION_JPEG),
  };
  pages[1].tileWidth = pages[1].tileLength = 16;
  pages[2].rowsPerStrip = 8;
  for (uint16_t k = 0; k < pages.size(); ++k) {
    pages[k].extraTags = [k](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PAGENUMBER, k, 3); };
  }
  return pages;
}

// Three bilevel pages at 200 dpi, 40, 44 and 48 pixels wide, written to path and to spoiled,
// where page 2's data is spoiled as SpoilPageData does. False on any failure.
inline bool WriteThreePagesAndSpoiledCopy(const std::string& path, const std::string& spoiled) {
  const std::vector<fixture::PageSpec> pages = {Bilevel200(40), Bilevel200(44), Bilevel200(48)};
  return fixture::WriteTiff(path, pages) && fixture::WriteTiff(spoiled, pages) &&
         SpoilPageData(spoiled, 1);
}

// The widths of the pages, in file order.
inline std::vector<uint32_t> Widths(const std::vector<PageInfo>& pages) {
  std::vector<uint32_t> widths;
  for (const PageInfo& page : pages) widths.push_back(page.width);
  return widths;
}

}  // namespace multipage
