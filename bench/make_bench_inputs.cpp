// Writes the benchmark inputs into a folder: A4 scans at 200, 300 and 600 dpi (text in
// Group 4; grey and colour photos in LZW and JPEG) and a grey one at 1200 dpi (LZW), a JPEG
// and a PNG, Group 4 documents of 1, 10 and 100 pages, a conforming 100-page document, a mixed
// 10-page one, and documents of 10, 100 and 1,000 small grey pages (A4 at 10 dpi, whatever the
// divisor) and a 2-bit grey page of 16000 by 8000 pixels (whatever the divisor). The same
// arguments always give the same files.
#include <Magick++.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_pages.h"

namespace {

using benchpages::Kind;
using benchpages::PageSpec;

struct Output {
  std::string folder;
  uint32_t divisor;  // 1 for the real sizes; larger values shrink every page for a quick check
  bool ok = true;
};

uint32_t Dpi(const Output& out, uint32_t dpi) { return dpi / out.divisor; }

void Tiff(Output& out, const std::string& name, const std::vector<PageSpec>& pages) {
  const std::string path = out.folder + "/" + name;
  if (!benchpages::WriteTiff(path, pages)) {
    std::fprintf(stderr, "make_bench_inputs: could not write %s\n", path.c_str());
    out.ok = false;
  }
}

std::vector<PageSpec> TextPages(uint32_t dpi, int count, uint32_t firstSeed) {
  std::vector<PageSpec> pages;
  for (int i = 0; i < count; ++i) {
    pages.push_back(
        {Kind::kText, COMPRESSION_CCITTFAX4, dpi, firstSeed + static_cast<uint32_t>(i)});
  }
  return pages;
}

// A colour photo page written through the imaging library in the format of the name's
// extension, with its resolution in pixels per inch.
void Picture(Output& out, const std::string& name, uint32_t width, uint32_t height, uint32_t dpi,
             uint32_t seed) {
  const std::string path = out.folder + "/" + name;
  const benchpages::Raster raster =
      benchpages::DrawPage({Kind::kColour, COMPRESSION_NONE, dpi, seed}, width, height);
  try {
    Magick::Image image(raster.width, raster.height, "RGB", Magick::CharPixel,
                        raster.pixels.data());
    image.resolutionUnits(Magick::PixelsPerInchResolution);
    image.density(std::to_string(dpi) + "x" + std::to_string(dpi));
    image.quality(85);
    image.write(path);
  } catch (const Magick::Exception& exception) {
    std::fprintf(stderr, "make_bench_inputs: %s: %s\n", path.c_str(), exception.what());
    out.ok = false;
  }
}

// A page of 16000 by 8000 pixels, 2-bit grey, min-is-white, LZW in strips of 64 rows, 300 dpi:
// a layout the program decodes with libtiff, and big enough that the decode's memory shows.
// Blocks of 64 by 64 pixels in the four levels; a few hundred kilobytes on disk.
void LightGreyPage(Output& out, const std::string& name) {
  const std::string path = out.folder + "/" + name;
  constexpr uint32_t kWidth = 16000, kHeight = 8000;
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  bool ok = tif != nullptr;
  if (ok) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 2);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(kWidth / 4);
    for (uint32_t y = 0; ok && y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; x += 4) {
        const uint32_t level = (x / 64 + y / 64) % 4;
        row[x / 4] = static_cast<uint8_t>(level * 0x55);  // four pixels of that level
      }
      ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
  }
  if (!ok) {
    std::fprintf(stderr, "make_bench_inputs: could not write %s\n", path.c_str());
    out.ok = false;
  }
}

void WriteAll(Output& out) {
  for (uint32_t dpi : {200u, 300u, 600u}) {
    const uint32_t d = Dpi(out, dpi);
    const std::string tag = std::to_string(dpi);
    Tiff(out, "text_" + tag + "_g4.tif", TextPages(d, 1, dpi));
    Tiff(out, "grey_" + tag + "_lzw.tif", {{Kind::kGrey, COMPRESSION_LZW, d, dpi + 1}});
    Tiff(out, "grey_" + tag + "_jpeg.tif", {{Kind::kGrey, COMPRESSION_JPEG, d, dpi + 1}});
    Tiff(out, "colour_" + tag + "_lzw.tif", {{Kind::kColour, COMPRESSION_LZW, d, dpi + 2}});
    Tiff(out, "colour_" + tag + "_jpeg.tif", {{Kind::kColour, COMPRESSION_JPEG, d, dpi + 2}});
  }
  // A page past ImageMagick's default area limit (128 megapixels) at full size.
  Tiff(out, "grey_1200_lzw.tif", {{Kind::kGrey, COMPRESSION_LZW, Dpi(out, 1200), 1201}});
  const uint32_t d300 = Dpi(out, 300);
  Picture(out, "photo_300.jpg", benchpages::A4Width(d300), benchpages::A4Height(d300), d300, 7);
  // US Letter, so that the paper-size step has a real change of shape to make.
  Picture(out, "letter_300.png", 85 * d300 / 10, 11 * d300, d300, 8);

  Tiff(out, "doc1_200_g4.tif", TextPages(Dpi(out, 200), 1, 1000));
  Tiff(out, "doc10_200_g4.tif", TextPages(Dpi(out, 200), 10, 1000));
  Tiff(out, "doc100_200_g4.tif", TextPages(Dpi(out, 200), 100, 1000));
  // Already what a request for bilevel at 300 dpi asks for: the no-conversion path.
  Tiff(out, "doc100_300_g4.tif", TextPages(d300, 100, 2000));

  // The cost of a page as a document grows: pages small enough that appending and numbering
  // them weighs as much as converting them.
  for (int count : {10, 100, 1000}) {
    std::vector<PageSpec> pages;
    for (int i = 0; i < count; ++i) {
      pages.push_back({Kind::kGrey, COMPRESSION_LZW, 10, 4000 + static_cast<uint32_t>(i)});
    }
    Tiff(out, "length" + std::to_string(count) + ".tif", pages);
  }

  LightGreyPage(out, "lightgrey_16000x8000.tif");

  const uint32_t d200 = Dpi(out, 200);
  Tiff(out, "mixed10.tif",
       {{Kind::kText, COMPRESSION_CCITTFAX4, d200, 3001},
        {Kind::kGrey, COMPRESSION_JPEG, d300, 3002},
        {Kind::kColour, COMPRESSION_LZW, d300, 3003},
        {Kind::kText, COMPRESSION_CCITTFAX4, d300, 3004},
        {Kind::kColour, COMPRESSION_JPEG, d200, 3005},
        {Kind::kGrey, COMPRESSION_LZW, d200, 3006},
        {Kind::kText, COMPRESSION_LZW, d200, 3007},
        {Kind::kColour, COMPRESSION_JPEG, d300, 3008},
        {Kind::kText, COMPRESSION_CCITTFAX4, d200, 3009},
        {Kind::kGrey, COMPRESSION_JPEG, d200, 3010}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_bench_inputs FOLDER [DPI_DIVISOR]\n");
    return 2;
  }
  Magick::InitializeMagick(argv[0]);
  Output out{argv[1], argc == 3 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1u};
  if (out.divisor < 1 || out.divisor > 50) {
    std::fprintf(stderr, "make_bench_inputs: the divisor must be 1 to 50\n");
    return 2;
  }
  WriteAll(out);
  return out.ok ? 0 : 1;
}
