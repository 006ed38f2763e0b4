// Pages of TIFF layouts that ImageMagick's reader misreads, decoded with libtiff instead.
#include "convert/read_tiff_pixels.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/group3_eol.h"
#include "imaging/magick_compat.h"

namespace {

// How a misread page is decoded: not at all (ImageMagick reads it right), through libtiff's
// RGBA interface, by spreading 2- or 4-bit min-is-white samples, or by mapping signed grey
// samples.
enum class Decode { kNone, kRgba, kLightGrey, kSignedGrey };

struct PageTags {
  uint16_t photometric = 0;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t format = SAMPLEFORMAT_UINT;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool alpha = false;  // an associated or unassociated alpha sample
};

PageTags ReadTags(TIFF* tif) {
  PageTags tags;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags.photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &tags.compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &tags.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &tags.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &tags.orientation);
  uint16_t count = 0;
  const uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) && count > 0) {
    tags.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
  }
  return tags;
}

bool IsGrey(const PageTags& tags) {
  return tags.photometric == PHOTOMETRIC_MINISBLACK || tags.photometric == PHOTOMETRIC_MINISWHITE;
}

// The layouts ImageMagick 6's TIFF reader gets wrong: YCbCr outside JPEG reads black or in
// wrong colours, 2- and 4-bit min-is-white grey as its negative, signed samples as unsigned
// ones, and grey with associated alpha in a plane of its own as a different picture. A page
// with an orientation other than top-left is decoded here too: ImageMagick reads some layouts
// (every JPEG-compressed one) through libtiff's RGBA interface, which turns part of the way
// to upright while the orientation stays the image's attribute, and others in stored order;
// decoded here, every layout is in stored order, and the conversion turns it upright once.
Decode DecodeFor(TIFF* tif, const PageTags& tags) {
  if (tags.format == SAMPLEFORMAT_INT) return Decode::kSignedGrey;
  // Old-style JPEG in the colours libtiff gives it (a page file of the external splitter; the
  // page loop hands such pages over decoded already).
  if (tags.compression == COMPRESSION_OJPEG) return Decode::kRgba;
  if (tags.orientation != ORIENTATION_TOPLEFT) {
    // A layout the RGBA interface cannot decode (floating-point samples, say) is one that
    // ImageMagick reads sample by sample, in stored order.
    char message[1024] = {};
    return TIFFRGBAImageOK(tif, message) ? Decode::kRgba : Decode::kNone;
  }
  if (tags.photometric == PHOTOMETRIC_YCBCR && tags.compression != COMPRESSION_JPEG &&
      tags.compression != COMPRESSION_OJPEG) {
    return Decode::kRgba;
  }
  if (tags.photometric == PHOTOMETRIC_MINISWHITE && (tags.bits == 2 || tags.bits == 4)) {
    // The common case, one sample in strips, needs none of the RGBA interface's generality.
    const bool plain = tags.samples == 1 && !TIFFIsTiled(tif);
    return plain ? Decode::kLightGrey : Decode::kRgba;
  }
  if (tags.planar == PLANARCONFIG_SEPARATE && tags.alpha) return Decode::kRgba;
  return Decode::kNone;
}

// libtiff's messages for this handle: the first error is kept as the reason, warnings dropped.
int KeepError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* reason = static_cast<std::string*>(user);
  if (reason->empty()) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    *reason = buffer;
  }
  return 1;
}
int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

[[noreturn]] void Unfaithful(const std::string& sFileInput, const std::string& why) {
  throw Magick::ErrorCorruptImage("the page's layout cannot be read faithfully (" + why + "): `" +
                                  sFileInput + "'");
}

// Bytes of ImageMagick's memory resource, held from construction to destruction.
class MemoryReservation {
 public:
  explicit MemoryReservation(uint64_t bytes) : bytes_(bytes) {}
  ~MemoryReservation() { magick_compat::ReleaseMemory(bytes_); }
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;

 private:
  uint64_t bytes_;
};

// The limit check of the decode: its buffers are taken from ImageMagick's memory resource, as
// the library takes its own pixel caches, for as long as the reservation lives. A page whose
// buffers the memory limit (MAGICK_MEMORY_LIMIT or the policy's) cannot hold is refused, as
// ImageMagick refuses a page its limits cannot hold: its pixel cache can go to disk, these
// buffers cannot.
MemoryReservation ReserveDecodeMemory(uint64_t bytes, const std::string& sFileInput) {
  if (!magick_compat::AcquireMemory(bytes)) {
    throw Magick::ErrorResourceLimit(
        "memory allocation failed (decoding the page takes " + std::to_string(bytes) +
        " bytes, more than the memory limit of " + std::to_string(magick_compat::MemoryLimit()) +
        " bytes leaves): `" + sFileInput + "'");
  }
  return MemoryReservation(bytes);
}

// How many rows are decoded at once: whole units of unit rows (a strip's or a tile's, which
// libtiff decodes whole), as many as take no more than kBandBytes at bytesPerRow each besides
// fixedBytes, nor more than the memory limit leaves; at least one unit, at most the page.
constexpr uint64_t kBandBytes = uint64_t{4} << 20;
uint32_t BandRows(uint32_t height, uint32_t unit, uint64_t bytesPerRow, uint64_t fixedBytes) {
  unit = std::max<uint32_t>(1, std::min(unit, height));
  const uint64_t room = std::min(kBandBytes, magick_compat::MemoryLeft());
  const uint64_t rows =
      room > fixedBytes ? (room - fixedBytes) / std::max<uint64_t>(bytesPerRow, 1) : 0;
  const uint64_t units = std::max<uint64_t>(1, rows / unit);
  return static_cast<uint32_t>(std::min<uint64_t>(height, units * unit));
}

// Takes the band's RGBA pixels (rows * width of them) into the first bytes of raster as the
// image's map: one intensity for a grey page (libtiff gives it as equal red, green and blue),
// else red, green and blue; alpha after them when the page has it. libtiff gives colour
// multiplied by alpha; the image takes it divided again. Each pixel is read before its bytes
// are written, which lie no later than its own.
void PackRgba(std::vector<uint32_t>& raster, size_t pixels, bool grey, bool alpha) {
  const size_t colours = grey ? 1 : 3;
  const size_t channels = colours + (alpha ? 1 : 0);
  auto* bytes = reinterpret_cast<unsigned char*>(raster.data());
  for (size_t p = 0; p < pixels; ++p) {
    const uint32_t pixel = raster[p];
    const uint32_t a = TIFFGetA(pixel);
    const uint32_t rgb[3] = {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)};
    for (size_t c = 0; c < colours; ++c) {
      uint32_t value = rgb[c];
      if (alpha) value = a == 0 ? 0 : std::min<uint32_t>(255, (value * 255 + a / 2) / a);
      bytes[p * channels + c] = static_cast<unsigned char>(value);
    }
    if (alpha) bytes[p * channels + colours] = static_cast<unsigned char>(a);
  }
}

// The page through libtiff's RGBA interface, rows and columns in the order the file stores
// them (the orientation tag stays the image's attribute), a band of whole strips or tiles at
// a time, each put into the image as it is decoded.
void DecodeRgba(TIFF* tif, const PageTags& tags, Magick::Image& image,
                const std::string& sFileInput, const std::string& libtiffError) {
  char message[1024] = {};
  TIFFRGBAImage rgba{};
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&rgba, tif, 0, message)) {
    Unfaithful(sFileInput, message);
  }
  const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&rgba, &TIFFRGBAImageEnd);
  rgba.req_orientation = tags.orientation;  // the stored order: nothing is turned
  const uint32_t width = static_cast<uint32_t>(image.columns());
  const uint32_t height = static_cast<uint32_t>(image.rows());
  // Besides the band, libtiff holds the decoded strips of a band, or one tile (of each plane).
  const uint64_t planes = tags.planar == PLANARCONFIG_SEPARATE ? tags.samples : 1;
  uint32_t unit = 0;
  uint64_t perRow = uint64_t{width} * 4;
  uint64_t fixed = 0;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    fixed = TIFFTileSize64(tif) * planes;
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    perRow += TIFFScanlineSize64(tif) * planes;
  }
  const uint32_t band = BandRows(height, unit, perRow, fixed);
  const MemoryReservation reserved = ReserveDecodeMemory(fixed + perRow * band, sFileInput);
  std::vector<uint32_t> raster(size_t{width} * band);
  const bool grey = IsGrey(tags);
  const std::string map = std::string(grey ? "I" : "RGB") + (tags.alpha ? "A" : "");
  magick_compat::BeginReplacingPixels(image, map, grey);
  for (uint32_t row = 0; row < height; row += band) {
    const uint32_t rows = std::min(band, height - row);
    rgba.row_offset = static_cast<int>(row);
    rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba, raster.data(), width, rows) || !libtiffError.empty()) {
      Unfaithful(sFileInput, libtiffError.empty() ? "libtiff cannot decode it" : libtiffError);
    }
    PackRgba(raster, size_t{width} * rows, grey, tags.alpha);
    magick_compat::ReplacePixelRows(image, row, rows, map, MagickCore::CharPixel, raster.data());
  }
  magick_compat::JudgeTypeFromPixels(image);
}

// A grey page of 2 or 4 bits per sample, min-is-white, in strips: a band of rows at a time,
// read in order (libtiff decodes each strip once) and spread to 8 bits as libtiff's RGBA
// interface spreads them, the lowest value white.
void DecodeLightGrey(TIFF* tif, const PageTags& tags, Magick::Image& image,
                     const std::string& sFileInput, const std::string& libtiffError) {
  const uint32_t width = static_cast<uint32_t>(image.columns());
  const uint32_t height = static_cast<uint32_t>(image.rows());
  const uint64_t lineBytes = TIFFScanlineSize64(tif);
  const uint32_t band = BandRows(height, 1, width, lineBytes);
  const MemoryReservation reserved =
      ReserveDecodeMemory(lineBytes + uint64_t{width} * band, sFileInput);
  std::vector<unsigned char> line(static_cast<size_t>(lineBytes));
  std::vector<unsigned char> pixels(size_t{width} * band);
  const unsigned bits = tags.bits;
  const unsigned range = (1u << bits) - 1;
  const unsigned perByte = 8 / bits;
  if (line.size() < (size_t{width} + perByte - 1) / perByte) Unfaithful(sFileInput, "short rows");
  magick_compat::BeginReplacingPixels(image, "I", true);
  for (uint32_t row = 0; row < height; row += band) {
    const uint32_t rows = std::min(band, height - row);
    for (uint32_t r = 0; r < rows; ++r) {
      if (TIFFReadScanline(tif, line.data(), row + r, 0) < 0 || !libtiffError.empty()) {
        Unfaithful(sFileInput, libtiffError.empty() ? "libtiff cannot decode it" : libtiffError);
      }
      unsigned char* out = &pixels[size_t{r} * width];
      for (uint32_t x = 0; x < width; ++x) {
        const unsigned shift = 8 - bits * (x % perByte + 1);
        const unsigned value = (line[x / perByte] >> shift) & range;
        out[x] = static_cast<unsigned char>((range - value) * 255 / range);
      }
    }
    magick_compat::ReplacePixelRows(image, row, rows, "I", MagickCore::CharPixel, pixels.data());
  }
  magick_compat::JudgeTypeFromPixels(image);
}

// The samples of a page of one sample per pixel, rows top to bottom, each row width * bytes
// long, from its strips or its tiles. False when libtiff cannot decode them.
bool ReadSamples(TIFF* tif, size_t width, size_t height, size_t bytes,
                 std::vector<unsigned char>* page) {
  const size_t rowBytes = width * bytes;
  page->assign(rowBytes * height, 0);
  if (!TIFFIsTiled(tif)) {
    std::vector<unsigned char> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
    if (line.size() < rowBytes) return false;
    for (size_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) return false;
      std::memcpy(&(*page)[y * rowBytes], line.data(), rowBytes);
    }
    return true;
  }
  uint32_t tileWidth = 0, tileLength = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize64(tif)));
  if (tileWidth == 0 || tileLength == 0 || tile.size() < size_t(tileWidth) * tileLength * bytes) {
    return false;
  }
  for (size_t y = 0; y < height; y += tileLength) {
    for (size_t x = 0; x < width; x += tileWidth) {
      if (TIFFReadTile(tif, tile.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0) <
          0) {
        return false;
      }
      const size_t columns = std::min<size_t>(tileWidth, width - x) * bytes;
      for (size_t r = 0; r < tileLength && y + r < height; ++r) {
        std::memcpy(&(*page)[(y + r) * rowBytes + x * bytes], &tile[r * tileWidth * bytes],
                    columns);
      }
    }
  }
  return true;
}

// A grey page of signed samples (one sample of 8, 16 or 32 bits): each is shifted up by half
// the range so that the lowest value is black, and kept in 16 bits.
void DecodeSignedGrey(TIFF* tif, const PageTags& tags, Magick::Image& image,
                      const std::string& sFileInput, const std::string& libtiffError) {
  if (!IsGrey(tags) || tags.samples != 1 ||
      (tags.bits != 8 && tags.bits != 16 && tags.bits != 32)) {
    Unfaithful(sFileInput, "signed samples other than one grey sample of 8, 16 or 32 bits");
  }
  const size_t width = image.columns();
  const size_t height = image.rows();
  const size_t bytes = tags.bits / 8;
  // The page's samples and its 16-bit pixels, both whole.
  const MemoryReservation reserved =
      ReserveDecodeMemory(uint64_t{width} * height * (bytes + 2), sFileInput);
  std::vector<unsigned char> samples;
  if (!ReadSamples(tif, width, height, bytes, &samples) || !libtiffError.empty()) {
    Unfaithful(sFileInput, libtiffError.empty() ? "libtiff cannot decode it" : libtiffError);
  }
  std::vector<uint16_t> pixels(width * height);
  for (size_t p = 0; p < pixels.size(); ++p) {
    const unsigned char* at = &samples[p * bytes];
    uint16_t value = 0;
    if (bytes == 1) {
      value = static_cast<uint16_t>((at[0] ^ 0x80u) * 257u);
    } else if (bytes == 2) {
      uint16_t sample = 0;
      std::memcpy(&sample, at, 2);
      value = static_cast<uint16_t>(sample ^ 0x8000u);
    } else {
      uint32_t sample = 0;
      std::memcpy(&sample, at, 4);
      value = static_cast<uint16_t>((sample ^ 0x80000000u) >> 16);
    }
    if (tags.photometric == PHOTOMETRIC_MINISWHITE) value = static_cast<uint16_t>(65535u - value);
    pixels[p] = value;
  }
  magick_compat::ReplacePixels(image, "I", MagickCore::ShortPixel, pixels.data(), true);
}

using QuietTiff = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// Opens the TIFF that image was read from, its messages kept out of the log: the first error
// goes to *libtiffError, warnings are dropped. Empty for an image of another format, or a file
// libtiff cannot open (ImageMagick read it; what libtiff cannot open is left to it).
QuietTiff OpenQuietly(const Magick::Image& image, const std::string& sFileInput,
                      std::string* libtiffError) {
  if (image.magick().rfind("TIF", 0) != 0) {  // "TIFF", and "TIFF64" for BigTIFF
    return QuietTiff(nullptr, &TIFFClose);
  }
  using Options = std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)>;
  Options options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  if (!options) throw Magick::ErrorResourceLimit("memory allocation failed");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &KeepError, libtiffError);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &DropWarning, nullptr);
  // A TIFF input reaches here as the program's own page file, extracted from the input, which
  // nothing cuts short underneath; libtiff's mapped reads decode tiles stored longer than
  // their layout needs, which its plain reads refuse.
  return QuietTiff(TIFFOpenExt(sFileInput.c_str(), "r", options.get()), &TIFFClose);
}

}  // namespace

void ReplaceMisreadTiffPixels(Magick::Image& image, const std::string& sFileInput) {
  std::string libtiffError;
  const QuietTiff tif = OpenQuietly(image, sFileInput, &libtiffError);
  if (!tif) return;
  const PageTags tags = ReadTags(tif.get());
  // libtiff decodes Group 3 data without EOL codes to garbage, with warnings only.
  if (tags.compression == COMPRESSION_CCITTFAX3 && !Group3OpensWithEol(tif.get())) {
    Unfaithful(sFileInput, "Group 3 data without EOL codes");
  }
  const Decode decode = DecodeFor(tif.get(), tags);
  if (decode == Decode::kNone) return;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (width != image.columns() || height != image.rows()) {
    Unfaithful(sFileInput, "the page's size differs from the image read");
  }
  if (decode == Decode::kRgba) {
    DecodeRgba(tif.get(), tags, image, sFileInput, libtiffError);
  } else if (decode == Decode::kLightGrey) {
    DecodeLightGrey(tif.get(), tags, image, sFileInput, libtiffError);
  } else {
    DecodeSignedGrey(tif.get(), tags, image, sFileInput, libtiffError);
  }
}

void SquareOneSidedResolution(Magick::Image& image, const std::string& sFileInput) {
  std::string libtiffError;
  const QuietTiff tif = OpenQuietly(image, sFileInput, &libtiffError);
  if (!tif) return;
  float x = 0;
  float y = 0;
  const bool hasX = TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &x) && x > 0;
  const bool hasY = TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &y) && y > 0;
  if (hasX == hasY) return;
  // ImageMagick reports the stated side in the page's own unit.
  const double stated = hasX ? magick_compat::DensityX(image) : magick_compat::DensityY(image);
  magick_compat::SetDensity(image, stated, stated);
}
