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
// RGBA interface, or by mapping signed grey samples.
enum class Decode { kNone, kRgba, kSignedGrey };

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
    return Decode::kRgba;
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

// The page through libtiff's RGBA interface, rows and columns in the order the file stores
// them (the orientation tag stays the image's attribute). libtiff gives colour multiplied by
// alpha; the image takes it divided again.
void DecodeRgba(TIFF* tif, const PageTags& tags, Magick::Image& image,
                const std::string& sFileInput, const std::string& libtiffError) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) Unfaithful(sFileInput, message);
  const size_t width = image.columns();
  const size_t height = image.rows();
  std::vector<uint32_t> raster(width * height);
  if (!TIFFReadRGBAImageOriented(tif, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                 raster.data(), tags.orientation, 1) ||
      !libtiffError.empty()) {
    Unfaithful(sFileInput, libtiffError.empty() ? "libtiff cannot decode it" : libtiffError);
  }
  // A grey page stays grey: one intensity (libtiff gives it as equal red, green and blue).
  const bool grey = IsGrey(tags);
  const size_t colours = grey ? 1 : 3;
  const size_t channels = colours + (tags.alpha ? 1 : 0);
  std::vector<unsigned char> pixels(raster.size() * channels);
  for (size_t p = 0; p < raster.size(); ++p) {
    const uint32_t a = TIFFGetA(raster[p]);
    const uint32_t rgb[3] = {TIFFGetR(raster[p]), TIFFGetG(raster[p]), TIFFGetB(raster[p])};
    for (size_t c = 0; c < colours; ++c) {
      uint32_t value = rgb[c];
      if (tags.alpha) value = a == 0 ? 0 : std::min<uint32_t>(255, (value * 255 + a / 2) / a);
      pixels[p * channels + c] = static_cast<unsigned char>(value);
    }
    if (tags.alpha) pixels[p * channels + colours] = static_cast<unsigned char>(a);
  }
  const std::string map = std::string(grey ? "I" : "RGB") + (tags.alpha ? "A" : "");
  magick_compat::ReplacePixels(image, map, MagickCore::CharPixel, pixels.data(), grey);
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
