// Shared plumbing of the multi-page tests: running the program with or without the splitter
// double, reading the result's pages back, and the hand-written log of one page conversion.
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

// The environment of a run: temporary files under tmpdir, and the splitter double found
// through LD_LIBRARY_PATH when libraryDir is not empty.
inline std::map<std::string, std::string> Env(const std::string& tmpdir,
                                              const std::string& libraryDir,
                                              std::map<std::string, std::string> extra = {}) {
  extra["TMPDIR"] = tmpdir;
  if (!libraryDir.empty()) extra["LD_LIBRARY_PATH"] = libraryDir;
  return extra;
}

// Replaces the run of digits after every occurrence of label with "#".
inline std::string MaskNumbersAfter(std::string text, const std::string& label) {
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at)) {
    at += label.size();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.replace(at, end - at, "#");
  }
  return text;
}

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
  return MaskNumbersAfter(log, "Filesize: ");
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

// What page conversion logs for such a page whose stored data SpoilPageData has overwritten:
// libtiff's decoder reports the bad code words, and the page is converted all the same.
inline std::string SpoiledBilevelPageLog(int width) {
  const std::string eol = " of strip 0 (got 0, expected " + std::to_string(width) + ")\n";
  return "Error in module Fax4Decode; Uncompressed data (not supported) at line 0 of strip 0 "
         "(x 0)\n"
         "Warning in module Fax4Decode; Premature EOL at line 0" +
         eol +
         "Error in module Fax4Decode; Bad code word at line 1 of strip 0 (x 0)\n"
         "Warning in module Fax4Decode; Premature EOL at line 1" +
         eol + BilevelPageLog(width);
}

// True when log is before, then the blocks in some order, then after: the splitter's page
// files reach the result in the listing's order, which is not sorted.
inline bool MatchesWithBlocksInSomeOrder(const std::string& log, const std::string& before,
                                         std::vector<std::string> blocks,
                                         const std::string& after) {
  std::sort(blocks.begin(), blocks.end());
  do {
    std::string expected = before;
    for (const std::string& block : blocks) expected += block;
    if (log == expected + after) return true;
  } while (std::next_permutation(blocks.begin(), blocks.end()));
  return false;
}

// What the conversion check logs for a bilevel Group 4 page of width x 50 pixels at 200 dpi.
inline std::string CheckPageLog(const std::string& input, int page, int width) {
  const std::string w = std::to_string(width);
  return "\nTiffConversionNecessary, Input: " + input + ", Page: " + std::to_string(page) +
         "\nxRes: 200\nyRes: 200\nxWidth: " + w + "\nxLength: 50\nResolution: 200, width:" + w +
         ", height:50...\nnCompression: 4\nnPhotoMetric: 0\nnSamplePerPixel: 1\n"
         "nBitsPerSample: 1\n";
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
