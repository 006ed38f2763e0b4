// Small input images for the conversion tests, made in code with Magick++.
#include "convert/image_inputs.h"

#include <Magick++.h>

#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/imaging_setup.h"
#include "imaging/magick_compat.h"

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

void WriteGreyLevelsPng(const std::string& path, size_t width, size_t height,
                        const std::vector<uint8_t>& levels) {
  Magick::Image image = BlankImage(width, height);
  for (size_t i = 0; i < width * height && i < levels.size(); ++i) {
    image.pixelColor(i % width, i / width, Magick::ColorGray(levels[i] / 255.0));
  }
  image.type(Magick::GrayscaleType);
  SetResolution(image, 300, Magick::PixelsPerInchResolution);
  image.magick("PNG");
  image.write(path);
}

Span StrokeRows(uint32_t height) { return {height / 3, height / 3 + height / 4}; }
Span StrokeColumns(uint32_t width) { return {width / 4, width - width / 4}; }

namespace {

bool InStroke(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  const Span rows = StrokeRows(height), columns = StrokeColumns(width);
  return y >= rows.first && y < rows.last && x >= columns.first && x < columns.last;
}

// Writes the stroke page with libtiff: ink (the colour samples, then an opaque alpha) in the
// stroke, all samples 0 (transparent black) elsewhere.
void WriteStrokeTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t photometric,
                     uint16_t extraSample, const std::vector<uint8_t>& ink) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "w"), &TIFFClose);
  if (!tif) return;
  const uint16_t samples = static_cast<uint16_t>(ink.size());
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &extraSample);
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, 150.0f);
  TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, 150.0f);
  TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint8_t> row(static_cast<size_t>(width) * samples);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool stroke = InStroke(x, y, width, height);
      for (uint16_t s = 0; s < samples; ++s) {
        row[static_cast<size_t>(x) * samples + s] = stroke ? ink[s] : 0;
      }
    }
    if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0) return;
  }
}

}  // namespace

void WriteTransparentStroke(const std::string& path, AlphaLayout layout, uint32_t width,
                            uint32_t height) {
  switch (layout) {
    case AlphaLayout::kRgbaTiff:
      return WriteStrokeTiff(path, width, height, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA,
                             {20, 20, 64, 255});
    case AlphaLayout::kRgbaTiffAssoc:
      return WriteStrokeTiff(path, width, height, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA,
                             {20, 20, 64, 255});
    case AlphaLayout::kGreyAlphaTiff:
      return WriteStrokeTiff(path, width, height, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA,
                             {24, 255});
    case AlphaLayout::kCmykAlphaTiff:
      return WriteStrokeTiff(path, width, height, PHOTOMETRIC_SEPARATED, EXTRASAMPLE_UNASSALPHA,
                             {180, 180, 60, 230, 255});
    case AlphaLayout::kRgbaPng:
    case AlphaLayout::kGreyAlphaPng:
    case AlphaLayout::kPaletteGif:
      break;
  }
  InitializeImaging(nullptr);
  Magick::Image image(Magick::Geometry(width, height), Magick::Color("#00000000"));
  const bool grey = layout == AlphaLayout::kGreyAlphaPng;
  const Magick::Color ink(grey ? "#181818" : "#141440");
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (InStroke(x, y, width, height)) image.pixelColor(x, y, ink);
    }
  }
  SetResolution(image, 150, Magick::PixelsPerInchResolution);
  if (layout == AlphaLayout::kPaletteGif) {
    image.magick("GIF");  // a palette with one transparent entry
  } else {
    // PNG colour type 6 is RGB with alpha, 4 grey with alpha.
    image.defineValue("png", "color-type", grey ? "4" : "6");
    image.magick("PNG");
  }
  image.write(path);
}

void WritePicture(const std::string& path, Encoding encoding, size_t width, size_t height,
                  const std::vector<double>& rgb, double dpi, int orientation) {
  InitializeImaging(nullptr);
  std::vector<float> pixels;
  for (double v : rgb) pixels.push_back(static_cast<float>(v / 255.0));
  Magick::Image image(width, height, "RGB", Magick::FloatPixel, pixels.data());
  if (dpi > 0) SetResolution(image, dpi, Magick::PixelsPerInchResolution);
  switch (encoding) {
    case Encoding::kBmp1Bit:
      image.type(Magick::BilevelType);
      image.write("BMP3:" + path);
      return;
    case Encoding::kPngPalette:
      image.write("PNG8:" + path);
      return;
    case Encoding::kPng1BitGrey:
      image.type(Magick::BilevelType);
      image.defineValue("png", "bit-depth", "1");
      image.defineValue("png", "color-type", "0");
      image.write("PNG:" + path);
      return;
    case Encoding::kPngRgb:
      image.defineValue("png", "color-type", "2");
      image.write("PNG24:" + path);
      return;
    case Encoding::kJpegRgb:
      image.type(Magick::TrueColorType);
      image.quality(95);
      if (orientation != 0) {
        // An EXIF block of one entry, Orientation; ImageMagick writes the image's orientation
        // into it.
        const unsigned char exif[] = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                      0x12, 1,   3,   0,   1, 0, 0,   0,   1,  0, 0, 0, 0, 0, 0, 0};
        image.profile("EXIF", Magick::Blob(exif, sizeof exif));
        image.orientation(static_cast<MagickCore::OrientationType>(orientation));
      }
      image.write("JPEG:" + path);
      return;
  }
}

std::string IccProfile(const char* colourSpace) {
  std::string profile(132, '\0');
  const auto put32 = [&profile](size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) profile[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put32(0, 132);                   // profile size
  put32(8, 0x02100000);            // version 2.1
  profile.replace(12, 4, "mntr");  // device class: display
  profile.replace(16, 4, colourSpace);
  profile.replace(20, 4, "XYZ ");  // connection space
  profile.replace(36, 4, "acsp");  // the signature every profile has
  put32(68, 0x0000F6D6);           // D50 illuminant
  put32(72, 0x00010000);
  put32(76, 0x0000D32D);
  profile[44] = colourSpace[0];  // marker: the profiles differ in more than their space
  return profile;                // tag count 0 at offset 128
}

void WriteImageWithProfile(const std::string& path, const char* colourSpace,
                           const std::string& profile) {
  Magick::Image image = BlankImage(24, 16);
  FillColour(image);
  const std::string space(colourSpace);
  if (space == "GRAY") image.type(Magick::GrayscaleType);
  if (space == "CMYK") image.colorSpace(MagickCore::CMYKColorspace);
  if (!profile.empty()) magick_compat::SetIccProfile(image, profile);
  SetResolution(image, 150, Magick::PixelsPerInchResolution);
  image.quality(90);
  image.write(path);
}

DecodedPage DecodeTiffPage(const std::string& path) {
  DecodedPage page;
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) return page;
  uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> rgba(static_cast<size_t>(width) * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
    return page;
  }
  page.width = width;
  page.height = height;
  page.rgba = std::move(rgba);
  return page;
}

std::string ReadIccProfile(const std::string& path) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  uint32_t size = 0;
  const char* data = nullptr;
  if (!tif || !TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &size, &data)) return std::string();
  return std::string(data, size);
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
