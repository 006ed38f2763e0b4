// Synthetic scan pages for the benchmarks: text-like bilevel pages and photo-like grey or
// colour pages, drawn from a seed so that every run writes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchpages {

// What a page shows and how it is stored.
enum class Kind {
  kText,   // 1 bit per pixel, min-is-white
  kGrey,   // 8-bit greyscale photo
  kColour  // 8-bit RGB photo
};

struct PageSpec {
  Kind kind = Kind::kText;
  uint16_t compression = 4;  // a libtiff COMPRESSION_* value
  uint32_t dpi = 200;
  uint32_t seed = 1;
};

// Width and height in pixels of an A4 sheet (210 x 297 mm) at dpi.
uint32_t A4Width(uint32_t dpi);
uint32_t A4Height(uint32_t dpi);

// The pixels of one page, 8 bits per sample for photos (samples interleaved) and one byte per
// pixel (1 is black) for text pages, row after row.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  std::vector<uint8_t> pixels;
};

// Draws the page of layout at width x height pixels.
Raster DrawPage(const PageSpec& layout, uint32_t width, uint32_t height);

// Writes the pages as one TIFF, A4 at each page's resolution, with PageNumber and the
// page subfile type on every page when there are several. Returns false when libtiff fails.
bool WriteTiff(const std::string& path, const std::vector<PageSpec>& pages);

}  // namespace benchpages
