// Writes the demo's input: a three-page bilevel A5 document scanned at 200 dpi, Group 4 compressed,
// drawn in code so the repository holds no image blobs.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A5 at 200 dpi: large enough to look like a scan, small enough to convert in seconds.
constexpr uint32_t kWidth = 1166;
constexpr uint32_t kHeight = 1654;
constexpr float kDpi = 200.0f;
constexpr int kPages = 3;

// One page of 1-bit pixels, 1 is black (the file is written min-is-white).
struct Page {
  uint32_t rowBytes = (kWidth + 7) / 8;
  std::vector<uint8_t> bits = std::vector<uint8_t>(rowBytes * kHeight, 0);

  void Fill(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    for (uint32_t y = y0; y < y0 + h && y < kHeight; ++y) {
      for (uint32_t x = x0; x < x0 + w && x < kWidth; ++x) {
        bits[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
    }
  }
};

// A fixed pseudo-random sequence, so every build makes the same file.
uint32_t NextRandom(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Draws a seven-segment digit of the given height with its top left corner at (x, y).
void DrawDigit(Page& page, int digit, uint32_t x, uint32_t y, uint32_t size) {
  static const uint8_t kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
  const uint32_t w = size / 2, t = size / 10 + 1, half = size / 2;
  const uint8_t s = kSegments[digit % 10];
  if (s & 0x01) page.Fill(x, y, w, t);                    // top
  if (s & 0x02) page.Fill(x + w - t, y, t, half);         // upper right
  if (s & 0x04) page.Fill(x + w - t, y + half, t, half);  // lower right
  if (s & 0x08) page.Fill(x, y + size - t, w, t);         // bottom
  if (s & 0x10) page.Fill(x, y + half, t, half);          // lower left
  if (s & 0x20) page.Fill(x, y, t, half);                 // upper left
  if (s & 0x40) page.Fill(x, y + half - t / 2, w, t);     // middle
}

// A letterhead bar, the page number, then paragraphs of word-like blocks in a text column.
void DrawPage(Page& page, int pageNumber) {
  uint32_t random = 12345u + static_cast<uint32_t>(pageNumber) * 7919u;
  const uint32_t margin = 140;
  page.Fill(margin, 110, kWidth - 2 * margin, 12);
  DrawDigit(page, pageNumber, kWidth - margin - 50, 150, 90);

  const uint32_t lineHeight = 34, xHeight = 16;
  uint32_t y = 300;
  while (y + lineHeight < kHeight - 160) {
    const int lines = 3 + static_cast<int>(NextRandom(random) % 6);
    for (int line = 0; line < lines && y + lineHeight < kHeight - 160; ++line) {
      uint32_t x = margin;
      const uint32_t lineEnd = kWidth - margin - (line == lines - 1 ? NextRandom(random) % 500 : 0);
      while (true) {
        const uint32_t word = 20 + NextRandom(random) % 110;
        if (x + word > lineEnd) break;
        page.Fill(x, y, word, xHeight);
        // An ascender or two keeps the blocks from looking like a bar code.
        page.Fill(x + NextRandom(random) % word, y - 8, 4, 8);
        x += word + 14;
      }
      y += lineHeight;
    }
    y += lineHeight;
  }
}

bool WritePage(TIFF* tif, const Page& page, int index) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, kDpi);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, kDpi);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index),
               static_cast<uint16_t>(kPages));
  TIFFSetField(tif, TIFFTAG_SOFTWARE, "tiffnorm demo sample");
  std::vector<uint8_t> row(page.rowBytes);
  for (uint32_t y = 0; y < kHeight; ++y) {
    row.assign(page.bits.begin() + y * page.rowBytes, page.bits.begin() + (y + 1) * page.rowBytes);
    if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return false;
  }
  return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.tif\n");
    return 2;
  }
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(argv[1], "w"), &TIFFClose);
  if (!tif) return 1;
  for (int index = 0; index < kPages; ++index) {
    Page page;
    DrawPage(page, index + 1);
    if (!WritePage(tif.get(), page, index)) return 1;
  }
  return 0;
}
