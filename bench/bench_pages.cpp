// Synthetic scan pages: paragraphs of glyph-like marks with a little dust for text pages,
// smooth shading with sensor noise for photo pages, and the TIFF writer that stores them the
// way scanners do (Group 4 in one strip, LZW or JPEG in small strips).
#include "bench_pages.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace benchpages {
namespace {

// A fixed pseudo-random sequence (64-bit linear congruential, upper bits used).
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  // A value in [low, high].
  uint32_t Between(uint32_t low, uint32_t high) { return low + Next() % (high - low + 1); }
};

// A hash of a pixel position, for noise that needs no state.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ salt * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

constexpr int kGlyphs = 48;
constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;

// A fixed alphabet of 5 x 7 marks, the same for every page.
using Glyph = std::array<uint8_t, kGlyphRows>;  // one bit per column, bit 4 leftmost
const std::array<Glyph, kGlyphs>& Alphabet() {
  static const std::array<Glyph, kGlyphs> alphabet = [] {
    std::array<Glyph, kGlyphs> glyphs{};
    Random random(0x5EED);
    for (Glyph& glyph : glyphs) {
      const uint8_t stem = static_cast<uint8_t>(1u << random.Between(0, 4));
      for (uint8_t& row : glyph) {
        row = static_cast<uint8_t>((random.Next() & random.Next() & 0x1F) | stem);
      }
    }
    return glyphs;
  }();
  return alphabet;
}

void FillBlock(Raster& raster, uint32_t x0, uint32_t y0, uint32_t size) {
  for (uint32_t y = y0; y < y0 + size && y < raster.height; ++y) {
    uint8_t* row = raster.pixels.data() + static_cast<size_t>(y) * raster.width;
    for (uint32_t x = x0; x < x0 + size && x < raster.width; ++x) row[x] = 1;
  }
}

void DrawGlyph(Raster& raster, const Glyph& glyph, uint32_t x, uint32_t y, uint32_t scale) {
  for (int row = 0; row < kGlyphRows; ++row) {
    for (int column = 0; column < kGlyphColumns; ++column) {
      if (glyph[row] & (0x10u >> column)) {
        FillBlock(raster, x + column * scale, y + row * scale, scale);
      }
    }
  }
}

// Draws one line of words from x0 to at most x1; returns nothing, the caller moves down.
void DrawTextLine(Raster& raster, Random& random, uint32_t x0, uint32_t x1, uint32_t y,
                  uint32_t scale) {
  const auto& alphabet = Alphabet();
  uint32_t x = x0;
  for (;;) {
    const uint32_t letters = random.Between(2, 10);
    const uint32_t wordWidth = letters * 6 * scale;
    if (x + wordWidth > x1) break;
    for (uint32_t i = 0; i < letters; ++i) {
      DrawGlyph(raster, alphabet[random.Next() % kGlyphs], x, y, scale);
      x += 6 * scale;
    }
    x += 4 * scale;
  }
}

// A heading, then paragraphs of lines of words inside one-inch margins, then dust.
Raster DrawText(const PageSpec& layout, uint32_t width, uint32_t height) {
  Raster raster{width, height, 1,
                std::vector<uint8_t>(static_cast<size_t>(width) * height, uint8_t{0})};
  Random random(layout.seed);
  const uint32_t scale = std::max<uint32_t>(1, layout.dpi / 100);
  const uint32_t margin = layout.dpi;
  const uint32_t left = margin;
  const uint32_t right = width > 2 * margin ? width - margin : width;
  const uint32_t bottom = height > margin ? height - margin : height;
  uint32_t y = margin;
  DrawTextLine(raster, random, left, left + (right - left) / 2, y, 2 * scale);
  y += 24 * scale;
  while (y + 12 * scale < bottom) {
    const uint32_t lines = random.Between(3, 12);
    for (uint32_t line = 0; line < lines && y + 12 * scale < bottom; ++line) {
      const bool last = line + 1 == lines;
      const uint32_t end = last ? left + (right - left) * random.Between(20, 80) / 100 : right;
      DrawTextLine(raster, random, left, end, y, scale);
      y += 12 * scale;
    }
    y += 12 * scale;
  }
  const uint64_t specks = static_cast<uint64_t>(width) * height / 40000;
  for (uint64_t i = 0; i < specks; ++i) {
    FillBlock(raster, random.Next() % width, random.Next() % height, random.Between(1, scale));
  }
  return raster;
}

// Smooth shading from a few products of sine waves per channel (precomputed per row and per
// column, so a page of any size costs a few multiply-adds per sample) plus sensor noise.
Raster DrawPhoto(const PageSpec& layout, uint32_t width, uint32_t height) {
  constexpr int kWaves = 6;
  constexpr double kTwoPi = 6.283185307179586;
  const uint16_t samples = layout.kind == Kind::kColour ? 3 : 1;
  Raster raster{width, height, samples,
                std::vector<uint8_t>(static_cast<size_t>(width) * height * samples)};
  Random random(layout.seed);
  std::vector<std::vector<float>> columns(samples * kWaves, std::vector<float>(width));
  std::vector<std::vector<float>> rows(samples * kWaves, std::vector<float>(height));
  for (int wave = 0; wave < samples * kWaves; ++wave) {
    const double amplitude = random.Between(15, 45) / std::sqrt(1.0 + wave % kWaves);
    const double fx = random.Between(5, 40) / 10.0;
    const double fy = random.Between(5, 40) / 10.0;
    const double px = random.Between(0, 628) / 100.0;
    const double py = random.Between(0, 628) / 100.0;
    for (uint32_t x = 0; x < width; ++x) {
      columns[wave][x] = static_cast<float>(amplitude * std::sin(kTwoPi * fx * x / width + px));
    }
    for (uint32_t y = 0; y < height; ++y) {
      rows[wave][y] = static_cast<float>(std::sin(kTwoPi * fy * y / height + py));
    }
  }
  // A few hard-edged areas of shifted tone, like the objects and frames of a real picture.
  struct Area {
    uint32_t x0, y0, x1, y1;
    float shift[3];
  };
  std::vector<Area> areas(random.Between(4, 8));
  for (Area& area : areas) {
    area.x0 = random.Next() % width;
    area.y0 = random.Next() % height;
    area.x1 = std::min(width, area.x0 + random.Between(width / 10, width / 3));
    area.y1 = std::min(height, area.y0 + random.Between(height / 10, height / 3));
    for (float& shift : area.shift) shift = static_cast<float>(random.Between(0, 120)) - 60.0f;
  }
  uint8_t* out = raster.pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      for (uint16_t sample = 0; sample < samples; ++sample) {
        float value = 128.0f;
        for (int wave = 0; wave < kWaves; ++wave) {
          value += columns[sample * kWaves + wave][x] * rows[sample * kWaves + wave][y];
        }
        for (const Area& area : areas) {
          if (x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1) {
            value += area.shift[sample];
          }
        }
        value += static_cast<float>(Hash(x, y, layout.seed + sample) % 5) - 2.0f;
        *out++ = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return raster;
}

using TiffFile = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

void SetPageTags(TIFF* tiff, const PageSpec& layout, const Raster& raster) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, raster.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, raster.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, raster.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.kind == Kind::kText ? 1 : 8);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(layout.dpi));
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(layout.dpi));
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tiff, TIFFTAG_SOFTWARE, "tiffnorm bench");
  if (layout.kind == Kind::kText) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  } else if (layout.kind == Kind::kGrey) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  } else if (layout.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  } else {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  if (layout.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75);
    // Pseudo-tag: libtiff converts the RGB rows given to it into subsampled YCbCr.
    if (layout.kind == Kind::kColour) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (layout.compression == COMPRESSION_LZW) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
  // Group 4 scans come as one strip; the other codecs in strips of about 8 KiB (16-row
  // multiples for JPEG).
  const uint32_t rowsPerStrip =
      layout.compression == COMPRESSION_CCITTFAX4 ? raster.height : TIFFDefaultStripSize(tiff, 0);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// Packs rows [first, first + count) of the raster into the file's sample layout.
void PackRows(const Raster& raster, bool bilevel, uint32_t first, uint32_t count,
              std::vector<uint8_t>& out) {
  out.clear();
  for (uint32_t y = first; y < first + count; ++y) {
    if (bilevel) {
      const uint8_t* row = raster.pixels.data() + static_cast<size_t>(y) * raster.width;
      uint8_t byte = 0;
      for (uint32_t x = 0; x < raster.width; ++x) {
        byte = static_cast<uint8_t>(byte | (row[x] << (7 - x % 8)));
        if (x % 8 == 7 || x + 1 == raster.width) {
          out.push_back(byte);
          byte = 0;
        }
      }
    } else {
      const size_t rowBytes = static_cast<size_t>(raster.width) * raster.samples;
      const uint8_t* row = raster.pixels.data() + y * rowBytes;
      out.insert(out.end(), row, row + rowBytes);
    }
  }
}

bool WritePage(TIFF* tiff, const PageSpec& layout, uint16_t index, uint16_t count) {
  const Raster raster = DrawPage(layout, A4Width(layout.dpi), A4Height(layout.dpi));
  SetPageTags(tiff, layout, raster);
  if (count > 1) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, index, count);
  }
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  std::vector<uint8_t> strip;
  uint32_t stripIndex = 0;
  for (uint32_t y = 0; y < raster.height; y += rowsPerStrip, ++stripIndex) {
    const uint32_t rows = std::min(rowsPerStrip, raster.height - y);
    PackRows(raster, layout.kind == Kind::kText, y, rows, strip);
    if (TIFFWriteEncodedStrip(tiff, stripIndex, strip.data(), static_cast<tmsize_t>(strip.size())) <
        0) {
      return false;
    }
  }
  return TIFFWriteDirectory(tiff) != 0;
}

}  // namespace

uint32_t A4Width(uint32_t dpi) { return static_cast<uint32_t>(std::lround(210.0 * dpi / 25.4)); }
uint32_t A4Height(uint32_t dpi) { return static_cast<uint32_t>(std::lround(297.0 * dpi / 25.4)); }

Raster DrawPage(const PageSpec& layout, uint32_t width, uint32_t height) {
  return layout.kind == Kind::kText ? DrawText(layout, width, height)
                                    : DrawPhoto(layout, width, height);
}

bool WriteTiff(const std::string& path, const std::vector<PageSpec>& pages) {
  TiffFile tiff(TIFFOpen(path.c_str(), "w"), &TIFFClose);
  if (!tiff) return false;
  const uint16_t count = static_cast<uint16_t>(pages.size());
  for (uint16_t i = 0; i < count; ++i) {
    if (!WritePage(tiff.get(), pages[i], i, count)) return false;
  }
  return true;
}

}  // namespace benchpages
