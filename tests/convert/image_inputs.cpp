// Small input images for the conversion tests, made in code with Magick++.
#include "convert/image_inputs.h"

#include <Magick++.h>

#include <fstream>
#include <memory>

#include "convert/imaging_setup.h"
#include "convert/magick_compat.h"

namespace inputs {
namespace {

Magick::Image BlankImage(size_t width, size_t height) {
  InitializeImaging(nullptr);
  return Magick::Image(Magick::Geometry(width, height), Magick::Color("white"));
}

void SetResolution(Magick::Image& image, double resolution, MagickCore::ResolutionType units) {
  magick_compat::SetDensity(image, resolution, resolution);
  image.resolutionUnits(units);
}

double Ramp(size_t at, size_t size) {
  return size > 1 ? static_cast<double>(at) / static_cast<double>(size - 1) : 0.0;
}

void FillColour(Magick::Image& image) {
  for (size_t y = 0; y < image.rows(); ++y) {
    for (size_t x = 0; x < image.columns(); ++x) {
      const double across = Ramp(x, image.columns());
      const double down = Ramp(y, image.rows());
      image.pixelColor(x, y, Magick::ColorRGB(1.0 - across, 0.5 * down, across));
    }
  }
}

}  // namespace

void WriteColourJpeg(const std::string& path, size_t width, size_t height, double dpi) {
  Magick::Image image = BlankImage(width, height);
  FillColour(image);
  SetResolution(image, dpi, Magick::PixelsPerInchResolution);
  image.quality(90);
  image.magick("JPEG");
  image.write(path);
}

void WriteGreyJpeg(const std::string& path, size_t width, size_t height, double dpi) {
  Magick::Image image = BlankImage(width, height);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      image.pixelColor(x, y, Magick::ColorGray(0.5 * (Ramp(x, width) + Ramp(y, height))));
    }
  }
  image.type(Magick::GrayscaleType);
  SetResolution(image, dpi, Magick::PixelsPerInchResolution);
  image.quality(90);
  image.magick("JPEG");
  image.write(path);
}

// Written byte by byte: ImageMagick's own PBM writer quantises the image first, which costs
// about a second however small the image is.
void WritePbm(const std::string& path, size_t width, size_t height) {
  std::string bytes = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  const size_t rowBytes = (width + 7) / 8;
  for (size_t y = 0; y < height; ++y) {
    std::string row(rowBytes, '\0');
    if (y % 4 < 2) {  // two black rows, two white rows; 1 is black
      for (size_t x = 1; x + 1 < width; ++x) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    bytes += row;
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

void WriteColourPngPerCentimetre(const std::string& path, size_t width, size_t height,
                                 double pixelsPerCentimetre) {
  Magick::Image image = BlankImage(width, height);
  FillColour(image);
  SetResolution(image, pixelsPerCentimetre, Magick::PixelsPerCentimeterResolution);
  image.magick("PNG24");  // truecolour, never a palette
  image.write(path);
}

void WriteLowContrastGreyPng(const std::string& path, size_t width, size_t height) {
  Magick::Image image = BlankImage(width, height);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const double ramp = 0.5 * (Ramp(x, width) + Ramp(y, height));
      image.pixelColor(x, y, Magick::ColorGray((80.0 + 90.0 * ramp) / 255.0));
    }
  }
  image.type(Magick::GrayscaleType);
  SetResolution(image, 300, Magick::PixelsPerInchResolution);
  image.magick("PNG");
  image.write(path);
}

TiffPage ReadTiffPage(const std::string& path, int directory) {
  TiffPage page;
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(directory))) return page;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &page.length);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &page.bitsPerSample);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &page.samplesPerPixel);
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &page.photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &page.compression);
  TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &page.xResolution);
  TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &page.yResolution);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
  page.read = true;
  return page;
}

}  // namespace inputs
