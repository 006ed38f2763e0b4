// The one place where the differences between ImageMagick 6 and 7 are bridged, so that the
// conversion code reads the same and both builds log and write the same results.
#pragma once

#include <Magick++.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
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

// The type the pixels show: bilevel when every pixel is black or white, grey (with alpha when
// the image has alpha) when every pixel is grey, else layoutType. Every pixel is looked at on
// both builds; the alpha channel is not. ImageMagick's checks trust a type already recorded,
// so they look at a copy without one (the copy shares the pixels).
inline MagickCore::ImageType PixelType(const Magick::Image& image,
                                       MagickCore::ImageType layoutType) {
  Magick::Image scanned(image);
  scanned.image()->type = MagickCore::UndefinedType;
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  MagickCore::ImageType type = layoutType;
  if (MagickCore::IdentifyImageMonochrome(scanned.constImage(), exception) !=
      MagickCore::MagickFalse) {
    type = MagickCore::BilevelType;
  } else if (MagickCore::IdentifyImageGray(scanned.constImage(), exception) !=
             MagickCore::UndefinedType) {
#if MagickLibVersion >= 0x700
    const bool alpha = scanned.alpha();
    type = alpha ? MagickCore::GrayscaleAlphaType : MagickCore::GrayscaleType;
#else
    const bool alpha = scanned.matte();
    type = alpha ? MagickCore::GrayscaleMatteType : MagickCore::GrayscaleType;
#endif
  }
  MagickCore::DestroyExceptionInfo(exception);
  return type;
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

// Makes the grey image bilevel, the same on both builds: stretched to full contrast when
// stretch is set, thresholded at half the range without dithering, then marked bilevel. The
// stretch blacks out the darkest 0.15% of the pixels and whites out the lightest 0.05%
// (ImageMagick 6's normalisation; ImageMagick 7's own takes 2% and 1%, and its type setter
// would use that one). ImageMagick 6 holds whole numbers and rounds each stretched value, so a
// value of exactly half the range is already white there; ImageMagick 7 keeps the fraction,
// and its threshold is set a hair below half so that the same values turn white. ImageMagick
// 6's own bilevel conversion would dither (speckled text, and several times slower), and its
// type setter would quantise the page to two colours, in the setter and again in the writer,
// each time at a fixed cost of about a second; after the threshold the page has two colours
// already, so it is only marked bilevel, and the "dither" artifact set to "None" keeps the
// Group 4 writer from dithering it again. Either way the page is stored min-is-white, the fax
// convention that Group 4 readers expect (ImageMagick 7's TIFF writer would otherwise store it
// min-is-black).
inline void SetBilevelType(Magick::Image& image, bool stretch) {
  image.defineValue("quantum", "polarity", "min-is-white");
  image.artifact("dither", "None");
  image.colorSpace(MagickCore::GRAYColorspace);
  using MagickCore::Quantum;  // QuantumRange is a macro that names it unqualified
#if MagickLibVersion >= 0x700
  if (stretch) {
    const double pixels = static_cast<double>(image.columns()) * static_cast<double>(image.rows());
    image.contrastStretch(0.0015 * pixels, 0.9995 * pixels);
  }
  constexpr double kBelowHalf = 1.0 / 512.0;  // half the float step at half the 16-bit range
  image.threshold(static_cast<double>(QuantumRange) / 2.0 - kBelowHalf);
#else
  if (stretch) image.normalize();
  image.threshold(static_cast<double>(QuantumRange) / 2.0);
#endif
  image.modifyImage();
  image.image()->type = MagickCore::BilevelType;
}

// Removes the image's chromaticities (white point and primaries), which the TIFF writer of
// either version stores as WhitePoint and PrimaryChromaticities whenever the white point is
// set, as it is for every image read. They describe colours, so a bilevel or grey page
// carries none.
inline void RemoveChromaticity(Magick::Image& image) {
  image.modifyImage();
  image.image()->chromaticity = MagickCore::ChromaticityInfo{};
}

// Lays a page with transparency on white paper: each pixel is composed over white by its
// opacity and the alpha channel is removed, so that transparent areas read white rather than
// as the colour stored under them (black, as most encoders store it), and no page is written
// with an alpha sample. A page without alpha is left as it is. Switching the channel off
// alone (alpha(false), matte(false)) would show that stored colour; the removal composes
// first, and ImageMagick 6 then leaves an opaque channel behind, switched off afterwards.
// ImageMagick 6's removal also loses the black of a CMYK page, so such a page is converted to
// RGB first, on both builds, as each colour mode would convert it anyway.
inline void ComposeOnWhite(Magick::Image& image) {
#if MagickLibVersion >= 0x711
  // ImageMagick 7.1 keeps an extra sample of unspecified meaning as a meta channel, which its
  // writer would store as a second or fourth sample; it is not part of the picture.
  if (image.constImage()->number_meta_channels != 0) {
    image.modifyImage();
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    MagickCore::SetPixelMetaChannels(image.image(), 0, exception);
    MagickCore::DestroyExceptionInfo(exception);
  }
#endif
#if MagickLibVersion >= 0x700
  if (!image.alpha()) return;
#else
  if (!image.matte()) return;
#endif
  if (image.colorSpace() == MagickCore::CMYKColorspace) {
    image.colorSpace(MagickCore::sRGBColorspace);
  }
  image.backgroundColor(Magick::Color("white"));
  image.alphaChannel(MagickCore::RemoveAlphaChannel);
#if MagickLibVersion >= 0x700
  image.alpha(false);
#else
  image.matte(false);
#endif
}

// The bytes of the image's ICC profile; empty when it has none.
inline std::string IccProfile(const Magick::Image& image) {
  const MagickCore::StringInfo* profile = MagickCore::GetImageProfile(image.constImage(), "icc");
  if (profile == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(MagickCore::GetStringInfoDatum(profile)),
                     MagickCore::GetStringInfoLength(profile));
}

// Stores bytes as the image's ICC profile, replacing any it has, without touching the pixels
// (Magick++'s profile setter would transform them from a profile the image already has).
inline void SetIccProfile(Magick::Image& image, const std::string& bytes) {
  image.modifyImage();
  MagickCore::StringInfo* profile = MagickCore::BlobToStringInfo(bytes.data(), bytes.size());
  if (profile == nullptr) throw Magick::ErrorResourceLimit("memory allocation failed");
#if MagickLibVersion >= 0x700
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  MagickCore::SetImageProfile(image.image(), "icc", profile, exception);
  MagickCore::DestroyExceptionInfo(exception);
#else
  MagickCore::SetImageProfile(image.image(), "icc", profile);
#endif
  MagickCore::DestroyStringInfo(profile);
}

// Removes the image's ICC profile, if it has one; the pixels are not touched.
inline void RemoveIccProfile(Magick::Image& image) {
  image.modifyImage();
  MagickCore::DeleteImageProfile(image.image(), "icc");
}

// The bytes of the image's profile of that name ("exif", "xmp", "iptc", "8bim"); empty when
// it has none.
inline std::string ProfileBytes(const Magick::Image& image, const char* name) {
  const MagickCore::StringInfo* profile = MagickCore::GetImageProfile(image.constImage(), name);
  if (profile == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(MagickCore::GetStringInfoDatum(profile)),
                     MagickCore::GetStringInfoLength(profile));
}

// Whether ImageMagick was built with XML support. Without it, ImageMagick 7 drops every XMP
// packet it reads, with a warning of its own; the conversion then reads the packet itself
// where it can.
inline bool ReadsXmp() {
  const std::string delegates = MagickCore::GetMagickDelegates();
  return (" " + delegates + " ").find(" xml ") != std::string::npos;
}

// Removes the image's profile of that name, if it has one, so that the writer leaves it out.
inline void RemoveProfile(Magick::Image& image, const char* name) {
  image.modifyImage();
  MagickCore::DeleteImageProfile(image.image(), name);
}

// Prepares the image to take new pixels of the given map ("RGB", "RGBA", "I" or "IA"; see
// ReplacePixelRows), leaving its other attributes as they are: the image is made grey or sRGB
// and has alpha exactly when the map has.
inline void BeginReplacingPixels(Magick::Image& image, const std::string& map, bool grey) {
  const bool alpha = map.find('A') != std::string::npos;
  const MagickCore::ColorspaceType space =
      grey ? MagickCore::GRAYColorspace : MagickCore::sRGBColorspace;
  image.modifyImage();
#if MagickLibVersion >= 0x700
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  MagickCore::SetImageColorspace(image.image(), space, exception);
  MagickCore::DestroyExceptionInfo(exception);
  image.alpha(alpha);
#else
  MagickCore::SetImageColorspace(image.image(), space);
  image.matte(alpha);
#endif
}

// Replaces rows first to first + rows - 1 of the image with the given pixels (of the map
// given to BeginReplacingPixels, one row after another, the image's width each).
inline void ReplacePixelRows(Magick::Image& image, size_t first, size_t rows,
                             const std::string& map, MagickCore::StorageType storage,
                             const void* pixels) {
  const auto y = static_cast<ssize_t>(first);
#if MagickLibVersion >= 0x700
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  MagickCore::ImportImagePixels(image.image(), 0, y, image.columns(), rows, map.c_str(), storage,
                                pixels, exception);
  const bool failed = exception->severity >= MagickCore::ErrorException;
  const std::string reason = failed && exception->reason != nullptr ? exception->reason : "";
  MagickCore::DestroyExceptionInfo(exception);
  if (failed) throw Magick::ErrorCorruptImage("the pixels could not be replaced: " + reason);
#else
  if (!MagickCore::ImportImagePixels(image.image(), 0, y, image.columns(), rows, map.c_str(),
                                     storage, pixels)) {
    throw Magick::ErrorCorruptImage("the pixels could not be replaced");
  }
#endif
}

// Judges the image's type again from its pixels, as ImageMagick judges the pixels it reads.
inline void JudgeTypeFromPixels(Magick::Image& image) {
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  image.image()->type = MagickCore::IdentifyImageType(image.image(), exception);
  MagickCore::DestroyExceptionInfo(exception);
}

// Replaces every pixel of the image with the given ones (map "RGB", "RGBA", "I" or "IA", one
// row after another, the image's size), leaving its other attributes as they are: the three
// steps above for the whole image.
inline void ReplacePixels(Magick::Image& image, const std::string& map,
                          MagickCore::StorageType storage, const void* pixels, bool grey) {
  BeginReplacingPixels(image, map, grey);
  ReplacePixelRows(image, 0, image.rows(), map, storage, pixels);
  JudgeTypeFromPixels(image);
}

// ImageMagick's memory resource (the limit of MAGICK_MEMORY_LIMIT or its policy), which it
// counts its pixel caches against: the bytes it leaves now; taking bytes of it (false when
// they would pass the limit); giving them back. The same calls on both versions.
inline uint64_t MemoryLeft() {
  const MagickCore::MagickSizeType limit = Magick::ResourceLimits::memory();
  const MagickCore::MagickSizeType used = MagickCore::GetMagickResource(MagickCore::MemoryResource);
  return used < limit ? static_cast<uint64_t>(limit - used) : 0;
}
inline uint64_t MemoryLimit() { return static_cast<uint64_t>(Magick::ResourceLimits::memory()); }
inline bool AcquireMemory(uint64_t bytes) {
  return MagickCore::AcquireMagickResource(MagickCore::MemoryResource, bytes) !=
         MagickCore::MagickFalse;
}
inline void ReleaseMemory(uint64_t bytes) {
  MagickCore::RelinquishMagickResource(MagickCore::MemoryResource, bytes);
}

// Encodes the image in its format (image.magick()) into the open stream file, from where the
// stream stands; the library's errors are thrown as Magick++ exceptions, as a write would.
inline void WriteImageToStream(Magick::Image& image, FILE* file) {
  image.modifyImage();
  MagickCore::ImageInfo* info = MagickCore::CloneImageInfo(image.constImageInfo());
  if (info == nullptr) throw Magick::ErrorResourceLimit("memory allocation failed");
  info->file = file;
  info->adjoin = MagickCore::MagickFalse;
  // The format is the image's own, never one read from a file name.
  const std::string format = image.magick();
  MagickCore::CopyMagickString(info->magick, format.c_str(), MagickPathExtent);
  MagickCore::CopyMagickString(info->filename, (format + ":").c_str(), MagickPathExtent);
  const std::string name = image.image()->filename;
  MagickCore::CopyMagickString(image.image()->filename, (format + ":").c_str(), MagickPathExtent);
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
#if MagickLibVersion >= 0x700
  MagickCore::WriteImage(info, image.image(), exception);
#else
  MagickCore::WriteImage(info, image.image());
  MagickCore::InheritException(exception, &image.image()->exception);
  MagickCore::ClearMagickException(&image.image()->exception);
#endif
  MagickCore::DestroyImageInfo(info);
  MagickCore::CopyMagickString(image.image()->filename, name.c_str(), MagickPathExtent);
  try {
    Magick::throwException(exception, image.quiet());
  } catch (...) {
    MagickCore::DestroyExceptionInfo(exception);
    throw;
  }
  MagickCore::DestroyExceptionInfo(exception);
}

// Whether the library, left to its default, keeps a core for the system: ImageMagick 7 (from
// 7.1.2) sets its thread resource to the number of cores less one when neither
// MAGICK_THREAD_LIMIT nor a policy sets it, ImageMagick 6 to the number of cores.
constexpr bool kDefaultThreadLimitKeepsACore = MagickLibVersion >= 0x700;

}  // namespace magick_compat
