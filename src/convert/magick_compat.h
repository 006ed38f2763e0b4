// The one place where the differences between ImageMagick 6 and 7 are bridged, so that the
// conversion code reads the same and both builds log and write the same results.
#pragma once

#include <Magick++.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace magick_compat {

// ImageMagick 7 numbers its compression types alphabetically, ImageMagick 6 in order of
// addition. The log always shows the version-7 numbers, so it reads the same with either.
inline int CompressionNumber(MagickCore::CompressionType compression) {
#if MagickLibVersion >= 0x700
  return static_cast<int>(compression);
#else
  switch (compression) {
    case MagickCore::UndefinedCompression:
      return 0;
    case MagickCore::B44ACompression:
      return 1;
    case MagickCore::B44Compression:
      return 2;
    case MagickCore::BZipCompression:
      return 3;
    case MagickCore::DXT1Compression:
      return 4;
    case MagickCore::DXT3Compression:
      return 5;
    case MagickCore::DXT5Compression:
      return 6;
    case MagickCore::FaxCompression:
      return 7;
    case MagickCore::Group4Compression:
      return 8;
    case MagickCore::JBIG1Compression:
      return 9;
    case MagickCore::JBIG2Compression:
      return 10;
    case MagickCore::JPEG2000Compression:
      return 11;
    case MagickCore::JPEGCompression:
      return 12;
    case MagickCore::LosslessJPEGCompression:
      return 13;
    case MagickCore::LZMACompression:
      return 14;
    case MagickCore::LZWCompression:
      return 15;
    case MagickCore::NoCompression:
      return 16;
    case MagickCore::PizCompression:
      return 17;
    case MagickCore::Pxr24Compression:
      return 18;
    case MagickCore::RLECompression:
      return 19;
    case MagickCore::ZipCompression:
      return 20;
    case MagickCore::ZipSCompression:
      return 21;
    case MagickCore::ZstdCompression:
      return 22;
    case MagickCore::WebPCompression:
      return 23;
    default:
      return static_cast<int>(compression);
  }
#endif
}

// True for greyscale with or without an alpha channel (named differently in the two versions).
inline bool IsGreyType(MagickCore::ImageType type) {
#if MagickLibVersion >= 0x700
  return type == MagickCore::GrayscaleType || type == MagickCore::GrayscaleAlphaType;
#else
  return type == MagickCore::GrayscaleType || type == MagickCore::GrayscaleMatteType;
#endif
}

// The input's type as ImageMagick 6 reports it right after reading: the type its reader
// recorded from the stored layout, else the layout's own (CMYK, palette or true colour).
// ImageMagick 7's readers record less and not always rightly: a grey JPEG has no type
// recorded and would read as a palette image, and a planar RGB TIFF is left marked grey. So
// on 7 a grey layout is grey (bilevel when the reader said so), a grey mark on any other
// layout is dropped, and what remains is taken from the layout as version 6 does.
inline MagickCore::ImageType InputType(const Magick::Image& image) {
#if MagickLibVersion >= 0x700
  const MagickCore::Image* stored = image.constImage();
  const MagickCore::ImageType recorded = stored->type;
  const bool greyRecorded = recorded == MagickCore::BilevelType || IsGreyType(recorded);
  if (stored->colorspace == MagickCore::GRAYColorspace ||
      stored->colorspace == MagickCore::LinearGRAYColorspace) {
    if (greyRecorded) return recorded;
    return stored->alpha_trait != MagickCore::UndefinedPixelTrait ? MagickCore::GrayscaleAlphaType
                                                                  : MagickCore::GrayscaleType;
  }
  if (recorded != MagickCore::UndefinedType && !greyRecorded) return recorded;
  Magick::Image layout(image);  // shares the pixels; only the copy's record changes
  layout.image()->type = MagickCore::UndefinedType;
  return layout.type();
#else
  return image.type();
#endif
}

// The density as ImageMagick 7's getter reports it: the resolution of each axis truncated to
// a whole number, 72 where the image has none. ImageMagick 6's getter rounds instead (299.9
// would read 300), so it is not used.
inline double DensityX(const Magick::Image& image) {
  return image.xResolution() > 0.0 ? std::trunc(image.xResolution()) : 72.0;
}
inline double DensityY(const Magick::Image& image) {
  return image.yResolution() > 0.0 ? std::trunc(image.yResolution()) : 72.0;
}

// Sets the image's resolution, fractions kept (ImageMagick 6's setter takes whole numbers).
inline void SetDensity(Magick::Image& image, double x, double y) {
#if MagickLibVersion >= 0x700
  image.density(Magick::Point(x, y));
#else
  image.density(Magick::Geometry(static_cast<size_t>(std::lround(std::fmax(x, 0.0))),
                                 static_cast<size_t>(std::lround(std::fmax(y, 0.0)))));
  image.image()->x_resolution = x;
  image.image()->y_resolution = y;
#endif
}

// The size of the file last read or written for this image (off_t in ImageMagick 6).
inline uint64_t FileSize(const Magick::Image& image) {
  return static_cast<uint64_t>(image.fileSize());
}

// Makes the image bilevel the way ImageMagick 7 does: grey, normalised, thresholded at half
// the range, then two colours with nothing left to dither. ImageMagick 6's own conversion
// dithers (speckled text, and several times slower); the "dither" artifact set to "None"
// keeps its Group 4 writer from dithering the page a second time. Its type setter would also
// quantise the page to two colours, in the setter and again in the writer, each time at a
// fixed cost of about a second; after the threshold the page has two colours already, so it
// is only marked bilevel.
// Either way the page is stored min-is-white, the fax convention that Group 4 readers expect
// (ImageMagick 7's TIFF writer would otherwise store it min-is-black).
inline void SetBilevelType(Magick::Image& image) {
  image.defineValue("quantum", "polarity", "min-is-white");
#if MagickLibVersion >= 0x700
  image.type(Magick::BilevelType);
#else
  image.artifact("dither", "None");
  image.colorSpace(MagickCore::GRAYColorspace);
  image.normalize();
  using MagickCore::Quantum;  // QuantumRange is a macro that names it unqualified
  image.threshold(static_cast<double>(QuantumRange) / 2.0);
  image.modifyImage();
  image.image()->type = MagickCore::BilevelType;
#endif
}

}  // namespace magick_compat
