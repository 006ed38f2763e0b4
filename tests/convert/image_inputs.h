// Small input images for the conversion tests, made in code with Magick++.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>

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
