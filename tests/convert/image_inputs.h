// Small input images for the conversion tests, made in code with Magick++.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace inputs {

// A colour JPEG with a red-to-blue ramp and some green, at dpi pixels per inch.
void WriteColourJpeg(const std::string& path, size_t width, size_t height, double dpi);
// A greyscale JPEG ramp at dpi pixels per inch.
void WriteGreyJpeg(const std::string& path, size_t width, size_t height, double dpi);
// A black-and-white PBM (the format has no resolution) with black bars on white.
void WritePbm(const std::string& path, size_t width, size_t height);
// A colour PNG whose resolution is stored per centimetre.
void WriteColourPngPerCentimetre(const std::string& path, size_t width, size_t height,
                                 double pixelsPerCentimetre);
// A low-contrast greyscale PNG (values 80 to 170 of 255) in a diagonal ramp, at 300 dpi.
void WriteLowContrastGreyPng(const std::string& path, size_t width, size_t height);
// A greyscale PNG at 300 dpi whose pixels, row by row, take the given 8-bit values.
void WriteGreyLevelsPng(const std::string& path, size_t width, size_t height,
                        const std::vector<uint8_t>& levels);

// How formats other than TIFF store a picture: a 1-bit BMP, a PNG palette, a 1-bit grey PNG,
// an 8-bit RGB PNG, an RGB JPEG (three components, quality 95, whatever the pixels hold).
enum class Encoding { kBmp1Bit, kPngPalette, kPng1BitGrey, kPngRgb, kJpegRgb };
// Writes a picture of 8-bit red, green and blue values (0 to 255, rows top to bottom) in the
// encoding at dpi pixels per inch (0: no resolution), with the EXIF orientation given (the
// JPEG only; 0: none).
void WritePicture(const std::string& path, Encoding encoding, size_t width, size_t height,
                  const std::vector<double>& rgb, double dpi, int orientation = 0);

// A page with transparency, like a signature or a stamp cut out of its paper: transparent
// black everywhere (as most encoders store transparency) but for an opaque dark stroke over
// StrokeRows() and StrokeColumns(), at 150 dpi (the GIF has no resolution).
enum class AlphaLayout {
  kRgbaPng,        // 8-bit RGB and alpha
  kGreyAlphaPng,   // 8-bit grey and alpha
  kRgbaTiff,       // 8-bit RGB and unassociated alpha, written with libtiff
  kRgbaTiffAssoc,  // 8-bit RGB and associated (premultiplied) alpha, written with libtiff
  kGreyAlphaTiff,  // 8-bit grey and unassociated alpha, written with libtiff
  kCmykAlphaTiff,  // 8-bit CMYK and unassociated alpha, written with libtiff
  kPaletteGif,     // a palette with a transparent entry
};
void WriteTransparentStroke(const std::string& path, AlphaLayout layout, uint32_t width,
                            uint32_t height);
// The stroke's rows and columns, [first, last), for a page of that size.
struct Span {
  uint32_t first, last;
};
Span StrokeRows(uint32_t height);
Span StrokeColumns(uint32_t width);

// An ICC profile of 132 bytes: a header that names the colour space ("RGB ", "GRAY",
// "CMYK") and an empty tag table, with a marker byte that makes each space's profile distinct.
std::string IccProfile(const char* colourSpace);
// A 24 x 16 image at 150 dpi written by ImageMagick in the format of the path's extension
// (JPEG or TIFF), of the given colour space ("RGB ", "GRAY" or "CMYK"), carrying profile
// (none when it is empty).
void WriteImageWithProfile(const std::string& path, const char* colourSpace,
                           const std::string& profile);

// The pixels of the first page of a TIFF file as libtiff decodes them to RGBA, top row first;
// empty when it cannot.
struct DecodedPage {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> rgba;  // TIFFGetR() and the like take the channels apart
  uint32_t At(uint32_t x, uint32_t y) const { return rgba[static_cast<size_t>(y) * width + x]; }
};
DecodedPage DecodeTiffPage(const std::string& path);
// The ICC profile of the first page of a TIFF file; empty when it has none.
std::string ReadIccProfile(const std::string& path);

// The tags of one directory of a TIFF file, read back with libtiff.
struct TiffPage {
  bool read = false;
  uint32_t width = 0, length = 0;
  uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
  float xResolution = 0, yResolution = 0;
  uint16_t resolutionUnit = 0;
};
TiffPage ReadTiffPage(const std::string& path, int directory = 0);

}  // namespace inputs
