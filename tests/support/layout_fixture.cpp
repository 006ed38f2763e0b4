// Page layouts made in code for the pixel oracle, and what libtiff's decoders make of a page.
#include "support/layout_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace layout {
namespace {

using Handle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// libtiff reports through process-wide handlers. While the fixture writes or decodes, its
// errors are gathered here and its warnings dropped; the handlers before are put back when the
// outermost trap ends. Traps nest: each sees the errors since it began.
class MessageTrap {
 public:
  MessageTrap() : start_(0) {
    if (Depth()++ == 0) {
      Text().clear();
      oldError_ = TIFFSetErrorHandler(&Error);
      oldWarning_ = TIFFSetWarningHandler(&Ignore);
    }
    start_ = Text().size();
  }
  ~MessageTrap() {
    if (--Depth() == 0) {
      TIFFSetErrorHandler(oldError_);
      TIFFSetWarningHandler(oldWarning_);
    }
  }
  MessageTrap(const MessageTrap&) = delete;
  MessageTrap& operator=(const MessageTrap&) = delete;

  bool Failed() const { return Text().size() > start_; }
  // The errors since this trap began, or fallback when libtiff said nothing.
  std::string Reason(const std::string& fallback) const {
    return Failed() ? Text().substr(start_) : fallback;
  }

 private:
  static int& Depth() {
    static int depth = 0;
    return depth;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static void Error(const char* module, const char* format, va_list arguments) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    std::string& text = Text();
    if (!text.empty()) text += "; ";
    if (module != nullptr) text += std::string(module) + ": ";
    text += buffer;
  }
  static void Ignore(const char*, const char*, va_list) {}

  size_t start_;
  static TIFFErrorHandler oldError_;
  static TIFFErrorHandler oldWarning_;
};

TIFFErrorHandler MessageTrap::oldError_ = nullptr;
TIFFErrorHandler MessageTrap::oldWarning_ = nullptr;

// ---- The picture every layout stores ----

double Ramp(uint32_t at, uint32_t size) { return size > 1 ? at / double(size - 1) : 0.0; }

// Lines of text: bars two rows high with gaps, and a solid block at the bottom left.
bool Ink(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  return (y % 6 < 2 && x % 8 < 6) || (y + 4 >= height && x < width / 2);
}

// Grey: a ramp across the top half, a checkerboard of 4x4 blocks in the bottom half.
double Grey(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  if (y < height / 2) return Ramp(x, width);
  return ((x / 4 + y / 4) % 2) != 0 ? 0.85 : 0.15;
}

// Colour: red rises to the right, green downwards, blue in 4x4 blocks.
double Colour(int channel, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  switch (channel) {
    case 0:
      return Ramp(x, width);
    case 1:
      return Ramp(y, height);
    default:
      return ((x / 4 + y / 4) % 2) != 0 ? 0.9 : 0.2;
  }
}

// Transparent at the left, a ramp of opacity, opaque from the middle on.
double Alpha(uint32_t x, uint32_t width) {
  const uint32_t quarter = width / 4;
  if (x < quarter) return 0.0;
  if (x < 2 * quarter) return (x - quarter + 1.0) / (quarter + 1.0);
  return 1.0;
}

// The colours of a palette of 2^bits entries: smooth for 8 bits, distinct hues below.
double PaletteColour(int channel, uint32_t index, uint16_t bits) {
  if (bits == 8) {
    const double t = index / 255.0;
    return channel == 0 ? t : channel == 1 ? 1.0 - t : 0.5;
  }
  static const double kHues[16][3] = {
      {1, 1, 1},       {0, 0, 0},       {0.8, 0.1, 0.1}, {0.1, 0.6, 0.2},
      {0.1, 0.2, 0.8}, {0.9, 0.8, 0.1}, {0.6, 0.1, 0.7}, {0.1, 0.7, 0.8},
      {0.5, 0.5, 0.5}, {0.9, 0.5, 0.2}, {0.3, 0.2, 0.1}, {0.7, 0.9, 0.6},
      {0.2, 0.3, 0.4}, {1.0, 0.7, 0.8}, {0.4, 0.6, 0.1}, {0.2, 0.1, 0.3}};
  return kHues[index % 16][channel];
}

uint32_t PaletteIndex(uint32_t x, uint32_t y, const Layout& page) {
  const uint32_t entries = 1u << page.bitsPerSample;
  if (page.bitsPerSample == 1) return Ink(x, y, page.width, page.height) ? 1 : 0;
  if (page.bitsPerSample == 8) return std::min<uint32_t>(255, x * 8 + y * 3);
  return (x / 6 + (y / 8) * 4) % entries;
}

uint16_t ColourSamples(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
      return 3;
    case PHOTOMETRIC_SEPARATED:
      return 4;
    default:
      return 1;
  }
}

uint16_t SamplesPerPixel(const Layout& page) {
  return static_cast<uint16_t>(ColourSamples(page.photometric) + (page.extraSample >= 0 ? 1 : 0));
}

// The bit pattern of an IEEE half-precision number for a value in [0, 1].
uint16_t HalfBits(double value) {
  if (!(value > 0.0)) return 0;
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent
  int biased = exponent - 1 + 15;
  if (biased <= 0) return static_cast<uint16_t>(std::lround(value / std::ldexp(1.0, -24)));
  long fraction = std::lround((mantissa * 2.0 - 1.0) * 1024.0);
  if (fraction == 1024) {
    fraction = 0;
    ++biased;
  }
  return static_cast<uint16_t>((biased << 10) | fraction);
}

double HalfValue(uint64_t bits) {
  const int biased = static_cast<int>((bits >> 10) & 31);
  const double fraction = static_cast<double>(bits & 1023);
  const double sign = (bits & 0x8000) != 0 ? -1.0 : 1.0;
  if (biased == 0) return sign * fraction * std::ldexp(1.0, -24);
  if (biased == 31) return sign * HUGE_VAL;
  return sign * (1.0 + fraction / 1024.0) * std::ldexp(1.0, biased - 15);
}

uint64_t LowBits(uint16_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// A value in [0, 1] as a sample of the page's format and size.
uint64_t Quantise(double value, const Layout& page) {
  value = std::clamp(value, 0.0, 1.0);
  const uint16_t bits = page.bitsPerSample;
  if (page.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    if (bits == 16) return HalfBits(value);
    if (bits == 32) {
      const float f = static_cast<float>(value);
      uint32_t word = 0;
      std::memcpy(&word, &f, sizeof word);
      return word;
    }
    uint64_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
  }
  const double top = static_cast<double>(LowBits(bits));
  const uint64_t level = static_cast<uint64_t>(std::llround(value * top));
  if (page.sampleFormat == SAMPLEFORMAT_INT) {
    // Lowest value black: the level shifted down by half the range, in two's complement.
    return (level - (uint64_t(1) << (bits - 1))) & LowBits(bits);
  }
  return level;
}

// The samples of every pixel (colour samples, then the extra one), before any packing.
std::vector<uint64_t> PageSamples(const Layout& page) {
  const uint16_t spp = SamplesPerPixel(page);
  const uint16_t colour = ColourSamples(page.photometric);
  std::vector<uint64_t> samples(size_t(page.width) * page.height * spp);
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      uint64_t* out = &samples[(size_t(y) * page.width + x) * spp];
      const double alpha = page.extraSample >= 0 ? Alpha(x, page.width) : 1.0;
      // Under full transparency the colour is stored black, as most encoders write it.
      const bool premultiplied = page.extraSample == EXTRASAMPLE_ASSOCALPHA;
      const double scale = premultiplied ? alpha : (alpha > 0.0 ? 1.0 : 0.0);
      double rgb[3] = {Colour(0, x, y, page.width, page.height),
                       Colour(1, x, y, page.width, page.height),
                       Colour(2, x, y, page.width, page.height)};
      switch (page.photometric) {
        case PHOTOMETRIC_PALETTE:
          out[0] = PaletteIndex(x, y, page);
          break;
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: {
          double grey = page.bitsPerSample == 1 ? (Ink(x, y, page.width, page.height) ? 0.0 : 1.0)
                                                : Grey(x, y, page.width, page.height);
          grey *= scale;
          out[0] = Quantise(page.photometric == PHOTOMETRIC_MINISWHITE ? 1.0 - grey : grey, page);
          break;
        }
        case PHOTOMETRIC_SEPARATED: {
          const double key = 1.0 - std::max({rgb[0], rgb[1], rgb[2]});
          for (int c = 0; c < 3; ++c) {
            const double ink = key < 1.0 ? (1.0 - rgb[c] - key) / (1.0 - key) : 0.0;
            out[c] = Quantise(ink, page);
          }
          out[3] = Quantise(key, page);
          break;
        }
        default:
          for (int c = 0; c < 3; ++c) out[c] = Quantise(rgb[c] * scale, page);
          break;
      }
      if (page.extraSample >= 0) {
        // An unspecified extra sample is kept opaque, so that every reading of it agrees.
        out[colour] = Quantise(page.extraSample == EXTRASAMPLE_UNSPECIFIED ? 1.0 : alpha, page);
      }
    }
  }
  return samples;
}

void PutSample(uint8_t* row, size_t index, uint16_t bits, uint64_t value) {
  switch (bits) {
    case 8:
      row[index] = static_cast<uint8_t>(value);
      return;
    case 16: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(row + index * 2, &v, 2);
      return;
    }
    case 32: {
      const uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(row + index * 4, &v, 4);
      return;
    }
    case 64:
      std::memcpy(row + index * 8, &value, 8);
      return;
    default:
      for (uint16_t b = 0; b < bits; ++b) {
        if ((value >> (bits - 1 - b)) & 1) {
          const size_t bit = index * bits + b;
          row[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
      }
  }
}

uint64_t GetSample(const uint8_t* row, size_t index, uint16_t bits) {
  switch (bits) {
    case 8:
      return row[index];
    case 16: {
      uint16_t v = 0;
      std::memcpy(&v, row + index * 2, 2);
      return v;
    }
    case 32: {
      uint32_t v = 0;
      std::memcpy(&v, row + index * 4, 4);
      return v;
    }
    case 64: {
      uint64_t v = 0;
      std::memcpy(&v, row + index * 8, 8);
      return v;
    }
    case 1:
      return (row[index / 8] >> (7 - index % 8)) & 1;
    default: {
      uint64_t value = 0;
      for (uint16_t b = 0; b < bits; ++b) {
        const size_t bit = index * bits + b;
        value = (value << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
      }
      return value;
    }
  }
}

// A rectangle of the page (columns x0.., rows y0..) in libtiff's decoded form: packed rows of
// rowBytes each, all samples (plane < 0) or those of one plane. Outside the page: zeros.
std::vector<uint8_t> PackBlock(const Layout& page, const std::vector<uint64_t>& samples,
                               uint32_t x0, uint32_t y0, uint32_t columns, uint32_t rows, int plane,
                               size_t rowBytes) {
  const uint16_t spp = SamplesPerPixel(page);
  const uint16_t perPixel = plane < 0 ? spp : 1;
  std::vector<uint8_t> block(rowBytes * rows, 0);
  for (uint32_t r = 0; r < rows && y0 + r < page.height; ++r) {
    for (uint32_t c = 0; c < columns && x0 + c < page.width; ++c) {
      const uint64_t* pixel = &samples[(size_t(y0 + r) * page.width + x0 + c) * spp];
      for (uint16_t s = 0; s < perPixel; ++s) {
        PutSample(&block[r * rowBytes], size_t(c) * perPixel + s, page.bitsPerSample,
                  pixel[plane < 0 ? s : plane]);
      }
    }
  }
  return block;
}

// YCbCr without JPEG: blocks of subsampleX x subsampleY luma samples followed by one Cb and
// one Cr, with the page's reference black and white (coefficients: libtiff's default).
std::vector<uint8_t> PackYCbCr(const Layout& page, const std::vector<uint64_t>& rgb, uint32_t x0,
                               uint32_t y0, uint32_t columns, uint32_t rows) {
  const uint32_t sx = page.subsampleX;
  const uint32_t sy = page.subsampleY;
  const double lumaBlack = page.videoRange ? 16 : 0;
  const double lumaWhite = page.videoRange ? 235 : 255;
  const double chromaWhite = page.videoRange ? 240 : 255;
  std::vector<uint8_t> out;
  for (uint32_t by = 0; by < rows; by += sy) {
    for (uint32_t bx = 0; bx < columns; bx += sx) {
      double cb = 0;
      double cr = 0;
      for (uint32_t dy = 0; dy < sy; ++dy) {
        for (uint32_t dx = 0; dx < sx; ++dx) {
          const uint32_t x = std::min(x0 + bx + dx, page.width - 1);
          const uint32_t y = std::min(y0 + by + dy, page.height - 1);
          const uint64_t* p = &rgb[(size_t(y) * page.width + x) * 3];
          const double r = double(p[0]);
          const double g = double(p[1]);
          const double b = double(p[2]);
          const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
          out.push_back(static_cast<uint8_t>(std::clamp(
              std::lround(lumaBlack + luma * (lumaWhite - lumaBlack) / 255.0), 0L, 255L)));
          cb += (b - luma) / (2.0 * (1.0 - 0.114));
          cr += (r - luma) / (2.0 * (1.0 - 0.299));
        }
      }
      const double n = double(sx * sy);
      for (double chroma : {cb / n, cr / n}) {
        out.push_back(static_cast<uint8_t>(
            std::clamp(std::lround(128.0 + chroma * (chromaWhite - 128.0) / 127.0), 0L, 255L)));
      }
    }
  }
  return out;
}

// A plausible-looking colour profile header: only its carriage through a copy is judged.
std::vector<uint8_t> MadeUpProfile() {
  std::vector<uint8_t> profile(132, 0);
  profile[3] = 132;  // size
  std::memcpy(&profile[12], "mntrRGB XYZ ", 12);
  std::memcpy(&profile[36], "acsp", 4);
  for (size_t i = 40; i < 128; ++i) profile[i] = static_cast<uint8_t>(i * 7);
  return profile;
}

bool SetTags(TIFF* tif, const Layout& page, float dpi) {
  const uint16_t spp = SamplesPerPixel(page);
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp) &&
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, page.sampleFormat) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planarConfig);
  if (ok && dpi > 0) {
    ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi) &&
         TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi) &&
         TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
  }
  if (ok && page.orientation != ORIENTATION_TOPLEFT) {
    ok = TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
  }
  if (!ok) return false;
  if (page.extraSample >= 0) {
    const uint16_t kind = static_cast<uint16_t>(page.extraSample);
    if (!TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind)) return false;
  }
  if (page.photometric == PHOTOMETRIC_PALETTE) {
    const size_t entries = size_t(1) << page.bitsPerSample;
    std::vector<uint16_t> map[3];
    for (int c = 0; c < 3; ++c) {
      for (size_t i = 0; i < entries; ++i) {
        map[c].push_back(static_cast<uint16_t>(
            std::lround(PaletteColour(c, uint32_t(i), page.bitsPerSample) * 65535.0)));
      }
    }
    if (!TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data())) {
      return false;
    }
  }
  if (page.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (page.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, page.subsampleX, page.subsampleY);
    if (page.videoRange) {
      float reference[6] = {16, 235, 128, 240, 128, 240};
      TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, reference);
    }
  }
  if (page.fillOrder != FILLORDER_MSB2LSB) TIFFSetField(tif, TIFFTAG_FILLORDER, page.fillOrder);
  if (page.predictor != PREDICTOR_NONE && !TIFFSetField(tif, TIFFTAG_PREDICTOR, page.predictor)) {
    return false;
  }
  if (page.compression == COMPRESSION_CCITTFAX3) {
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, page.group3Options);
  }
  if (page.compression == COMPRESSION_WEBP) TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);
  if (page.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    if (page.photometric == PHOTOMETRIC_YCBCR) {
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
  }
  if (page.iccProfile) {
    const std::vector<uint8_t> profile = MadeUpProfile();
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
  }
  if (page.tiled) {
    return TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16) && TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
  }
  uint32_t rows = page.rowsPerStrip;
  if (page.compression == COMPRESSION_JPEG) {
    rows = page.photometric == PHOTOMETRIC_YCBCR ? 8u * page.subsampleY : 8u;
  }
  if (page.compression == COMPRESSION_JBIG) rows = page.height;
  return TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
}

bool WritePageData(TIFF* tif, const Layout& page) {
  // YCbCr under JPEG is handed over as RGB: libtiff's codec converts and subsamples it.
  const std::vector<uint64_t> samples = PageSamples(page);
  const bool ycbcrRaw =
      page.photometric == PHOTOMETRIC_YCBCR && page.compression != COMPRESSION_JPEG;
  const bool separate = page.planarConfig == PLANARCONFIG_SEPARATE;
  const int planes = separate ? SamplesPerPixel(page) : 1;
  const uint32_t blockWidth = page.tiled ? 16 : page.width;
  uint32_t blockHeight = page.height;
  if (page.tiled) {
    blockHeight = 16;
  } else {
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &blockHeight);
  }
  const uint16_t perPixel = separate ? 1 : SamplesPerPixel(page);
  const size_t rowBytes = (size_t(blockWidth) * perPixel * page.bitsPerSample + 7) / 8;
  for (int plane = 0; plane < planes; ++plane) {
    for (uint32_t y = 0; y < page.height; y += blockHeight) {
      for (uint32_t x = 0; x < page.width; x += blockWidth) {
        const uint32_t rows = page.tiled ? blockHeight : std::min(blockHeight, page.height - y);
        std::vector<uint8_t> data = ycbcrRaw ? PackYCbCr(page, samples, x, y, blockWidth, rows)
                                             : PackBlock(page, samples, x, y, blockWidth, rows,
                                                         separate ? plane : -1, rowBytes);
        if (page.predictor == PREDICTOR_FLOATINGPOINT && TIFFIsByteSwapped(tif)) {
          // libtiff (4.5) swaps the bytes of each sample for a file of the other byte order
          // before its floating-point predictor, which wants them in host order: swapped
          // here first, they reach the predictor as they should.
          const size_t width = page.bitsPerSample / 8;
          for (size_t at = 0; at + width <= data.size(); at += width) {
            std::reverse(data.begin() + long(at), data.begin() + long(at + width));
          }
        }
        const tmsize_t written =
            page.tiled ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, uint16_t(plane)),
                                              data.data(), tmsize_t(data.size()))
                       : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, uint16_t(plane)),
                                               data.data(), tmsize_t(data.size()));
        if (written < 0) return false;
      }
    }
  }
  return true;
}

uint64_t Fnv(const void* data, size_t size) {
  uint64_t hash = 1469598103934665603ull;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

std::string Meaning(TIFF* tif) {
  uint16_t photometric = 0, bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, orientation = 1,
           unit = RESUNIT_INCH, inkset = INKSET_CMYK;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  float xres = 0, yres = 0;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
  char text[256];
  std::snprintf(text, sizeof text,
                "photometric %u, %u bits x %u samples, format %u, orientation %u, "
                "resolution %gx%g unit %u",
                photometric, bits, spp, format, orientation, xres, yres, unit);
  std::string meaning = text;
  if (photometric == PHOTOMETRIC_SEPARATED) meaning += ", inkset " + std::to_string(inkset);
  uint16_t extraCount = 0;
  const uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
    meaning += ", extra samples";
    for (uint16_t i = 0; i < extraCount; ++i) meaning += " " + std::to_string(extra[i]);
  }
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (photometric == PHOTOMETRIC_PALETTE && bits <= 16 &&
      TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    const size_t entries = size_t(1) << bits;
    std::snprintf(text, sizeof text, ", colour map %016llx%016llx%016llx",
                  static_cast<unsigned long long>(Fnv(red, entries * 2)),
                  static_cast<unsigned long long>(Fnv(green, entries * 2)),
                  static_cast<unsigned long long>(Fnv(blue, entries * 2)));
    meaning += text;
  }
  uint32_t profileSize = 0;
  void* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profileSize > 0) {
    std::snprintf(text, sizeof text, ", ICC profile of %u bytes %016llx", profileSize,
                  static_cast<unsigned long long>(Fnv(profile, profileSize)));
    meaning += text;
  }
  return meaning;
}

bool ReadRgba(TIFF* tif, uint32_t width, uint32_t height, std::vector<uint32_t>* raster,
              std::string* error) {
  MessageTrap trap;
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) {
    *error = std::string("libtiff has no RGBA conversion for this layout: ") + message;
    return false;
  }
  raster->assign(size_t(width) * height, 0);
  // Asked for the page's own orientation, libtiff turns nothing: rows and columns as stored.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster->data(), orientation, 1)) {
    *error = trap.Reason("libtiff's RGBA conversion failed");
    return false;
  }
  return true;
}

// Reads every strip or tile of the current directory into pixel-interleaved samples.
bool ReadSamples(TIFF* tif, DecodedPage* page, std::string* error) {
  MessageTrap trap;
  uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (bits == 0 || bits > 64 || spp == 0) {
    *error = "unusual sample size";
    return false;
  }
  const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  const bool tiled = TIFFIsTiled(tif) != 0;
  uint32_t blockWidth = page->width, blockHeight = page->height;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockHeight);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blockHeight);
    blockHeight = std::min(blockHeight, page->height);
  }
  if (blockWidth == 0 || blockHeight == 0) {
    *error = "empty strips or tiles";
    return false;
  }
  const uint16_t perPixel = separate ? 1 : spp;
  const size_t rowBytes = (size_t(blockWidth) * perPixel * bits + 7) / 8;
  const tmsize_t blockSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (blockSize <= 0 || size_t(blockSize) < rowBytes) {
    *error = trap.Reason("no strip or tile size");
    return false;
  }
  std::vector<uint8_t> block(static_cast<size_t>(blockSize));
  page->sampleBytes = static_cast<uint16_t>((bits + 7) / 8);
  page->samples.assign(size_t(page->width) * page->height * spp * page->sampleBytes, 0);
  const int planes = separate ? spp : 1;
  for (int plane = 0; plane < planes; ++plane) {
    for (uint32_t y = 0; y < page->height; y += blockHeight) {
      for (uint32_t x = 0; x < page->width; x += blockWidth) {
        const tmsize_t read =
            tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, uint16_t(plane)),
                                        block.data(), blockSize)
                  : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, uint16_t(plane)),
                                         block.data(), blockSize);
        if (read < 0) {
          *error = trap.Reason("a strip or tile does not decode");
          return false;
        }
        for (uint32_t r = 0; r < blockHeight && y + r < page->height; ++r) {
          if ((r + 1) * rowBytes > size_t(blockSize)) break;
          for (uint32_t c = 0; c < blockWidth && x + c < page->width; ++c) {
            const size_t pixel = (size_t(y + r) * page->width + x + c) * spp;
            for (uint16_t s = 0; s < perPixel; ++s) {
              page->SetSample(pixel + (separate ? plane : s),
                              GetSample(&block[r * rowBytes], size_t(c) * perPixel + s, bits));
            }
          }
        }
      }
    }
  }
  return true;
}

bool NeedsRgba(TIFF* tif) {
  uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  return photometric == PHOTOMETRIC_YCBCR || compression == COMPRESSION_OJPEG;
}

// A sample as a value in [0, 1] (see PictureOf).
double Normalised(uint64_t sample, uint16_t bits, uint16_t format) {
  if (format == SAMPLEFORMAT_IEEEFP) {
    double value = 0;
    if (bits == 16) {
      value = HalfValue(sample);
    } else if (bits == 32) {
      float f = 0;
      const uint32_t word = static_cast<uint32_t>(sample);
      std::memcpy(&f, &word, sizeof f);
      value = f;
    } else {
      std::memcpy(&value, &sample, sizeof value);
    }
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  }
  const double top = static_cast<double>(LowBits(bits));
  if (format == SAMPLEFORMAT_INT) {
    // Two's complement shifted up by half the range: the lowest value is black.
    return static_cast<double>((sample + (uint64_t(1) << (bits - 1))) & LowBits(bits)) / top;
  }
  return static_cast<double>(sample) / top;
}

// Grey, RGB and CMYK pages, mapped from their samples (see PictureOf).
bool PictureFromSamples(TIFF* tif, Picture* picture, std::string* error) {
  uint16_t photometric = 0, bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, inkset = INKSET_CMYK;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  const uint16_t colour = photometric == PHOTOMETRIC_RGB         ? 3
                          : photometric == PHOTOMETRIC_SEPARATED ? 4
                                                                 : 1;
  if (spp < colour || (photometric == PHOTOMETRIC_SEPARATED && inkset != INKSET_CMYK)) {
    *error = "no picture for photometric " + std::to_string(photometric) + " with these samples";
    return false;
  }
  int alphaKind = -1;
  uint16_t extraCount = 0;
  const uint16_t* extra = nullptr;
  if (spp > colour && TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) &&
      extraCount > 0 && extra[0] != EXTRASAMPLE_UNSPECIFIED) {
    alphaKind = extra[0];
  }
  DecodedPage page;
  page.width = picture->width;
  page.height = picture->height;
  if (!ReadSamples(tif, &page, error)) return false;
  picture->rgb.assign(size_t(picture->width) * picture->height * 3, 0.0);
  for (size_t p = 0; p < size_t(picture->width) * picture->height; ++p) {
    const auto in = [&](size_t s) { return Normalised(page.Sample(p * spp + s), bits, format); };
    const double alpha = alphaKind >= 0 ? in(colour) : 1.0;
    for (int c = 0; c < 3; ++c) {
      double value = in(colour == 1 ? 0 : size_t(c));
      if (photometric == PHOTOMETRIC_MINISWHITE) value = 1.0 - value;
      if (photometric == PHOTOMETRIC_SEPARATED) value = (1.0 - value) * (1.0 - in(3));
      value = alphaKind == EXTRASAMPLE_ASSOCALPHA ? value + (1.0 - alpha)
                                                  : value * alpha + (1.0 - alpha);
      picture->rgb[p * 3 + c] = 255.0 * std::clamp(value, 0.0, 1.0);
    }
  }
  return true;
}

// Opens path and makes one item of every page with read, in order. False, with the reason
// and the page it concerns, when libtiff cannot open the file or read fails.
template <typename Item>
bool ForEachPage(const std::string& path, std::vector<Item>* items, std::string* error,
                 bool (*read)(TIFF*, Item*, std::string*)) {
  items->clear();
  MessageTrap trap;
  Handle tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) {
    *error = trap.Reason("libtiff cannot open " + path);
    return false;
  }
  do {
    Item item;
    // An error libtiff reports while it still gives back data counts too.
    if (!read(tif.get(), &item, error) || trap.Failed()) {
      *error = "page " + std::to_string(items->size()) + ": " + trap.Reason(*error);
      return false;
    }
    items->push_back(std::move(item));
  } while (TIFFReadDirectory(tif.get()));
  if (trap.Failed()) {
    *error = "after page " + std::to_string(items->size()) + ": " + trap.Reason("");
    return false;
  }
  return true;
}

}  // namespace

uint64_t DecodedPage::Sample(size_t index) const {
  uint64_t value = 0;
  for (uint16_t b = sampleBytes; b-- > 0;) value = (value << 8) | samples[index * sampleBytes + b];
  return value;
}

void DecodedPage::SetSample(size_t index, uint64_t value) {
  for (uint16_t b = 0; b < sampleBytes; ++b) {
    samples[index * sampleBytes + b] = static_cast<uint8_t>(value >> (8 * b));
  }
}

bool WriteLayouts(const std::string& path, const std::vector<Layout>& pages, bool bigEndian,
                  float dpi, std::string* error) {
  MessageTrap trap;
  Handle tif(TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl"), &TIFFClose);
  if (!tif) {
    *error = trap.Reason("cannot create " + path);
    return false;
  }
  for (const Layout& page : pages) {
    if (!SetTags(tif.get(), page, dpi) || !WritePageData(tif.get(), page) ||
        !TIFFWriteDirectory(tif.get())) {
      *error = trap.Reason("cannot write the page " + Describe(page));
      return false;
    }
  }
  tif.reset();
  return true;
}

std::string Describe(const Layout& page) {
  std::string name;
  switch (page.photometric) {
    case PHOTOMETRIC_MINISWHITE:
      name = page.bitsPerSample == 1 ? "bw" : "white";
      break;
    case PHOTOMETRIC_MINISBLACK:
      name = page.bitsPerSample == 1 ? "bwblack" : "grey";
      break;
    case PHOTOMETRIC_RGB:
      name = "rgb";
      break;
    case PHOTOMETRIC_PALETTE:
      name = "palette";
      break;
    case PHOTOMETRIC_SEPARATED:
      name = "cmyk";
      break;
    case PHOTOMETRIC_YCBCR:
      name = "ycbcr" + std::to_string(page.subsampleX) + std::to_string(page.subsampleY);
      break;
    default:
      name = "photometric" + std::to_string(page.photometric);
  }
  if (page.bitsPerSample != 1) name += std::to_string(page.bitsPerSample);
  if (page.sampleFormat == SAMPLEFORMAT_INT) name += "int";
  if (page.sampleFormat == SAMPLEFORMAT_IEEEFP) name += "float";
  if (page.extraSample == EXTRASAMPLE_ASSOCALPHA) name += "_assocalpha";
  if (page.extraSample == EXTRASAMPLE_UNASSALPHA) name += "_alpha";
  if (page.extraSample == EXTRASAMPLE_UNSPECIFIED) name += "_extra";
  switch (page.compression) {
    case COMPRESSION_NONE:
      break;
    case COMPRESSION_LZW:
      name += "_lzw";
      break;
    case COMPRESSION_ADOBE_DEFLATE:
      name += "_deflate";
      break;
    case COMPRESSION_PACKBITS:
      name += "_packbits";
      break;
    case COMPRESSION_JPEG:
      name += "_jpeg";
      break;
    case COMPRESSION_CCITTFAX3:
      name += (page.group3Options & GROUP3OPT_2DENCODING) != 0 ? "_g3_2d" : "_g3_1d";
      break;
    case COMPRESSION_CCITTFAX4:
      name += "_g4";
      break;
    case COMPRESSION_ZSTD:
      name += "_zstd";
      break;
    case COMPRESSION_LZMA:
      name += "_lzma";
      break;
    case COMPRESSION_WEBP:
      name += "_webp";
      break;
    case COMPRESSION_JBIG:
      name += "_jbig";
      break;
    default:
      name += "_c" + std::to_string(page.compression);
  }
  if (page.predictor != PREDICTOR_NONE) name += "_pred" + std::to_string(page.predictor);
  if (page.planarConfig == PLANARCONFIG_SEPARATE) name += "_sep";
  if (page.tiled) name += "_tiled";
  if (page.fillOrder == FILLORDER_LSB2MSB) name += "_fill2";
  if (page.videoRange) name += "_video";
  if (page.iccProfile) name += "_icc";
  if (page.orientation != ORIENTATION_TOPLEFT) name += "_o" + std::to_string(page.orientation);
  if (page.width != 24 || page.height != 16) {
    name += "_" + std::to_string(page.width) + "x" + std::to_string(page.height);
  }
  return name;
}

bool DecodePage(TIFF* tif, DecodedPage* page, std::string* error) {
  MessageTrap trap;
  page->width = 0;
  page->height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->height);
  page->meaning = Meaning(tif);
  if (!NeedsRgba(tif)) return ReadSamples(tif, page, error);
  std::vector<uint32_t> raster;
  if (!ReadRgba(tif, page->width, page->height, &raster, error)) return false;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  page->meaning += compression == COMPRESSION_OJPEG ? ", old-style JPEG as RGBA" : ", as RGBA";
  page->sampleBytes = 1;
  page->samples.clear();
  for (uint32_t pixel : raster) {
    for (uint32_t value : {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel), TIFFGetA(pixel)}) {
      page->samples.push_back(static_cast<uint8_t>(value));
    }
  }
  return true;
}

bool DecodeFile(const std::string& path, std::vector<DecodedPage>* pages, std::string* error) {
  return ForEachPage(path, pages, error, &DecodePage);
}

bool PictureOf(TIFF* tif, Picture* picture, std::string* error) {
  MessageTrap trap;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &picture->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &picture->height);
  uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &picture->orientation);
  picture->colourLayout = photometric == PHOTOMETRIC_SEPARATED;
  // libtiff's RGBA conversion misplaces the samples of 16-bit tiles narrower than the page's
  // last tile (libtiff 4.5), so only the layouts that need it go through it.
  if (compression != COMPRESSION_OJPEG &&
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
       photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_SEPARATED)) {
    return PictureFromSamples(tif, picture, error);
  }
  std::vector<uint32_t> raster;
  if (!ReadRgba(tif, picture->width, picture->height, &raster, error)) return false;
  picture->rgb.clear();
  for (uint32_t pixel : raster) {
    // libtiff gives colour multiplied by alpha: on white, what is not covered shows white.
    const double uncovered = 255.0 - TIFFGetA(pixel);
    for (uint32_t value : {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)}) {
      picture->rgb.push_back(std::min(255.0, value + uncovered));
    }
  }
  return true;
}

bool PicturesOf(const std::string& path, std::vector<Picture>* pictures, std::string* error) {
  return ForEachPage(path, pictures, error, &PictureOf);
}

Picture Viewed(const Picture& picture) {
  const uint16_t orientation = picture.orientation;
  if (orientation <= ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) return picture;
  // Orientations 5 to 8: the stored rows are the shown columns.
  const bool transposed = orientation >= ORIENTATION_LEFTTOP;
  Picture viewed = picture;
  viewed.orientation = ORIENTATION_TOPLEFT;
  viewed.width = transposed ? picture.height : picture.width;
  viewed.height = transposed ? picture.width : picture.height;
  for (uint32_t v = 0; v < viewed.height; ++v) {
    for (uint32_t u = 0; u < viewed.width; ++u) {
      // The stored pixel shown at column u of row v. Stored row 0 is shown at the top (1, 2),
      // the bottom (3, 4), the left (5, 8) or the right (6, 7); stored column 0 at the left
      // (1, 4), the right (2, 3), the top (5, 6) or the bottom (7, 8).
      uint32_t x = u, y = v;
      switch (orientation) {
        case ORIENTATION_TOPRIGHT:
          x = picture.width - 1 - u;
          break;
        case ORIENTATION_BOTRIGHT:
          x = picture.width - 1 - u;
          y = picture.height - 1 - v;
          break;
        case ORIENTATION_BOTLEFT:
          y = picture.height - 1 - v;
          break;
        case ORIENTATION_LEFTTOP:
          x = v;
          y = u;
          break;
        case ORIENTATION_RIGHTTOP:
          x = v;
          y = picture.height - 1 - u;
          break;
        case ORIENTATION_RIGHTBOT:
          x = picture.width - 1 - v;
          y = picture.height - 1 - u;
          break;
        default:  // ORIENTATION_LEFTBOT
          x = picture.width - 1 - v;
          y = u;
          break;
      }
      for (int c = 0; c < 3; ++c) {
        viewed.rgb[(size_t(v) * viewed.width + u) * 3 + c] =
            picture.rgb[(size_t(y) * picture.width + x) * 3 + c];
      }
    }
  }
  return viewed;
}

}  // namespace layout
