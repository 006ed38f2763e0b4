// Page conversion: one image file in, one TIFF page out, written directly or appended.
#include "convert/convert_image.h"

#include <Magick++.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/apply_resolution_policy.h"
#include "convert/damaged_data_warning.h"
#include "convert/input_metadata.h"
#include "convert/make_bilevel.h"
#include "convert/read_tiff_pixels.h"
#include "core/append_page.h"
#include "core/damaged_data.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/paper_size.h"
#include "imaging/banded_tiff_page.h"
#include "imaging/imaging_temp_folder.h"
#include "imaging/magick_compat.h"
#include "imaging/memory_policy.h"
#include "platform/file_ops.h"

namespace {

// A density truncated toward zero to a whole number, held within the 32-bit range.
int32_t TruncatedDensity(double density) {
  if (!(density > 0.0)) return 0;
  if (density >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(density);
}

// A pixel count that Magick++ reports as size_t, held within the 32-bit range.
int32_t PixelCount(size_t count) {
  return static_cast<int32_t>(
      std::min<size_t>(count, static_cast<size_t>(std::numeric_limits<int32_t>::max())));
}

// The exact-size geometry "<width>x<height>!", at least one pixel each way: ImageMagick leaves
// a page alone when told to resize it to no pixels, and the log then would show a size the
// page does not have. The products are formed in 64 bits, so a large request times a large
// page cannot overflow.
std::string ExactGeometry(int64_t width, int64_t height) {
  return std::to_string(std::max<int64_t>(width, 1)) + "x" +
         std::to_string(std::max<int64_t>(height, 1)) + "!";
}

// The input's colour class, from its type (see InputTypeOf).
enum class InputClass { kBilevel, kGrey, kColour };

InputClass ClassOf(MagickCore::ImageType type) {
  if (type == Magick::BilevelType) return InputClass::kBilevel;
  if (magick_compat::IsGreyType(type)) return InputClass::kGrey;
  return InputClass::kColour;
}

// The input's type, judged by what the page holds rather than how its file stores it: a
// TIFF whose layout says bilevel or grey is taken at its word; any other input is bilevel when
// every pixel is black or white and grey when every pixel is grey, whatever its layout (a
// 1-bit BMP, a PNG of two palette entries, an RGB scan of a grey page), and otherwise keeps
// the type of its layout. The alpha channel plays no part here; the page is laid on white
// afterwards.
MagickCore::ImageType InputTypeOf(const Magick::Image& image) {
  const MagickCore::ImageType stored = magick_compat::InputType(image);
  const InputClass storedClass = ClassOf(stored);
  const bool tiff = image.magick().rfind("TIF", 0) == 0;  // "TIFF", and "TIFF64" for BigTIFF
  if (storedClass == InputClass::kBilevel || (tiff && storedClass == InputClass::kGrey)) {
    return stored;
  }
  return magick_compat::PixelType(image, stored);
}

const char* ColourWord(InputClass inputClass) {
  switch (inputClass) {
    case InputClass::kBilevel:
      return "B/W";
    case InputClass::kGrey:
      return "Grey";
    case InputClass::kColour:
      break;
  }
  return "Color";
}

// Reads the first image of the file only; later frames of a multi-frame file are not decoded.
// A warning of the read is logged and the conversion goes on with the image as read, unless
// the warning says that the data ends early or is corrupt, or the read loaded no image at all
// (a PNG cut short): then the reason follows it (ReportDamagedData) and false is returned.
bool ReadFirstImage(Magick::Image& image, const std::string& sFileInput) {
  image.subImage(0);
  image.subRange(1);
  try {
    image.read(sFileInput);
  } catch (const Magick::Warning& warning) {
    LogLine("Caught warning: ", warning.what());
    if (IsDamagedDataWarning(warning) || image.columns() == 0 || image.rows() == 0) {
      ReportDamagedData();
      return false;
    }
  }
  return true;
}

void LogInput(const Magick::Image& image, MagickCore::ImageType type) {
  LogLine("Input:  Resolution ", image.xResolution(), "x", image.yResolution(),
          ", resolutionUnits: ", static_cast<int>(image.resolutionUnits()), ",  Type(ColorMode) ",
          static_cast<int>(type), "(", ColourWord(ClassOf(type)), ")");
  LogLine("Input:  Size ", image.columns(), "x", image.rows(), ", Density ",
          TruncatedDensity(magick_compat::DensityX(image)), "x",
          TruncatedDensity(magick_compat::DensityY(image)), ", Compression ",
          magick_compat::CompressionNumber(image.compressType()), ", Format ", image.magick(),
          ", Filesize: ", magick_compat::FileSize(image));
}

// An image that states its resolution per centimetre is restated per inch, so that the policy
// compares like with like and the written page carries inches. The centimetre value was
// itself rounded, so the inch value is rounded to a whole number.
void ConvertCentimetresToInches(Magick::Image& image) {
  if (image.resolutionUnits() != Magick::PixelsPerCentimeterResolution) return;
  const double x = std::round(image.xResolution() * 2.54);
  const double y = std::round(image.yResolution() * 2.54);
  magick_compat::SetDensity(image, x, y);
  image.resolutionUnits(Magick::PixelsPerInchResolution);
}

// A page whose stored rows are not the picture's top rows (a TIFF orientation or an EXIF
// orientation other than top-left) is turned upright here, once, and then carries top-left:
// a page resized to a paper size must be upright first, and a page stored upright shows the
// same in every reader, whether or not it honours the tag. The pixels are those of the page as
// stored (TIFF pages that ImageMagick would turn in part are decoded with libtiff). A turn by
// a quarter swaps the resolution of the two directions with them.
void PutUpright(Magick::Image& image) {
  const MagickCore::OrientationType orientation = image.orientation();
  if (orientation <= Magick::TopLeftOrientation || orientation > Magick::LeftBottomOrientation) {
    return;
  }
  const bool quarterTurn = orientation >= Magick::LeftTopOrientation;
  const double x = image.xResolution();
  const double y = image.yResolution();
  image.autoOrient();
  // The transverse turn leaves negative page offsets, which the TIFF writer refuses.
  image.page(Magick::Geometry(0, 0, 0, 0));
  magick_compat::SetDensity(image, quarterTurn ? y : x, quarterTurn ? x : y);
  image.orientation(Magick::TopLeftOrientation);
}

// What the resolution policy goes by: the image's density truncated to whole numbers, its size,
// and the size it resizes to, the request over the density. A zero density cannot size the
// page; the policy patches such an image without resizing.
struct PolicyInput {
  int32_t xRes, yRes, xWidth, yHeight;
  int64_t toWidth, toHeight;
  std::string geometry;
};

PolicyInput PolicyInputOf(const Magick::Image& image) {
  PolicyInput in{TruncatedDensity(magick_compat::DensityX(image)),
                 TruncatedDensity(magick_compat::DensityY(image)),
                 PixelCount(image.columns()),
                 PixelCount(image.rows()),
                 0,
                 0,
                 std::string()};
  const int64_t nRequestedResolution = gSettings.nRequestedResolution;
  const bool sized = in.xRes > 0 && in.yRes > 0;
  in.toWidth = std::max<int64_t>(sized ? nRequestedResolution * in.xWidth / in.xRes : in.xWidth, 1);
  in.toHeight =
      std::max<int64_t>(sized ? nRequestedResolution * in.yHeight / in.yRes : in.yHeight, 1);
  in.geometry = ExactGeometry(in.toWidth, in.toHeight);
  return in;
}

// A big TIFF page that the resolution policy will shrink is decoded and shrunk in bands as it
// is read (imaging/banded_tiff_page.h), and never held at full size: image is the page as
// pinged, attributes only, until the policy's resize gives it the shrunk pixels; *inputType
// is what InputTypeOf would judge. False, image untouched, for any other input.
bool ReadInBands(Magick::Image& image, const std::string& sFileInput,
                 MagickCore::ImageType* inputType) {
  const BandedTiffPagePtr page = OpenBandedTiffPage(sFileInput);
  if (!page) return false;
  Magick::Image pinged;
  pinged.defineValue("filename", "literal", "true");
  pinged.subImage(0);
  pinged.subRange(1);
  std::string warning;
  try {
    pinged.ping(sFileInput);
  } catch (const Magick::Warning& caught) {
    warning = caught.what();
  } catch (const Magick::Exception&) {
    return false;  // the whole-page read reports it
  }
  SquareOneSidedResolution(pinged, sFileInput);
  Magick::Image settled(pinged);  // the resolution as the policy will see it
  ConvertCentimetresToInches(settled);
  const PolicyInput policy = PolicyInputOf(settled);
  if (!ResolutionPolicyResizes(policy.xRes, policy.yRes, policy.xWidth, policy.yHeight) ||
      !ShrinkInBands(*page, pinged, static_cast<size_t>(policy.toWidth),
                     static_cast<size_t>(policy.toHeight), inputType)) {
    return false;
  }
  if (!warning.empty()) LogLine("Caught warning: ", warning);
  image = pinged;
  return true;
}

struct DropShrunkPageOnExit {
  DropShrunkPageOnExit() = default;
  DropShrunkPageOnExit(const DropShrunkPageOnExit&) = delete;
  DropShrunkPageOnExit& operator=(const DropShrunkPageOnExit&) = delete;
  ~DropShrunkPageOnExit() { DropShrunkPage(); }
};

// The page carries the resolution that the result line reports, in dots per inch, as the
// rules read it: a page that declares none gets the 72 dpi the rules went by, fractions are
// dropped, and a resolution without a unit is labelled per inch. Without this, a page the
// rules left alone would be written without resolution, or without a unit, and every later
// run would find it non-conforming.
void LabelResolution(Magick::Image& image) {
  magick_compat::SetDensity(image, magick_compat::DensityX(image), magick_compat::DensityY(image));
  image.resolutionUnits(Magick::PixelsPerInchResolution);
}

// What a page is written as.
enum class PageKind { kBilevel, kGrey, kColour };

// Compression, type and depth by the requested colour mode; without colour upsampling the
// page never gets more colour than the input has. Returns what the page is written as.
PageKind SetColourMode(Magick::Image& image, InputClass inputClass) {
  const std::string& sRequestedColor = gSettings.sRequestedColor;
  const bool upsample = gSettings.nColorUpsample != 0;
  const bool bilevelInput = inputClass == InputClass::kBilevel;
  if (sRequestedColor == "2" && (upsample || inputClass == InputClass::kColour)) {
    image.compressType(Magick::JPEGCompression);
    image.type(Magick::TrueColorType);
    image.depth(8);
    return PageKind::kColour;
  }
  if ((sRequestedColor == "2" || sRequestedColor == "1") && (upsample || !bilevelInput)) {
    image.compressType(Magick::JPEGCompression);
    image.type(Magick::GrayscaleType);
    image.depth(8);
    return PageKind::kGrey;
  }
  image.compressType(Magick::Group4Compression);
  MakeBilevel(image);
  return PageKind::kBilevel;
}

// The colour space an ICC profile describes, from its header: "RGB ", "GRAY", "CMYK" and so
// on; empty for bytes too short to be a profile.
std::string ProfileColourSpace(const std::string& profile) {
  constexpr size_t kColourSpaceAt = 16;
  if (profile.size() < 128) return std::string();
  return profile.substr(kColourSpaceAt, 4);
}

// The page keeps the input's ICC profile only where the profile describes its pixels: an RGB
// profile on a colour page, a grey profile on a grey page. Any other pairing (a CMYK or grey
// profile on pixels converted to RGB, a colour profile on grey pixels, any profile on a
// bilevel page) is removed, since a reader would apply it to pixels it does not describe; the
// conversion to the page's colour space is ImageMagick's own, and such a page reads as sRGB.
// A bilevel or grey page carries no chromaticities either: they describe colours.
void KeepProfileThatFits(Magick::Image& image, const std::string& inputProfile, PageKind kind) {
  if (kind != PageKind::kColour) magick_compat::RemoveChromaticity(image);
  const std::string space = ProfileColourSpace(inputProfile);
  const bool fits = (kind == PageKind::kColour && space == "RGB ") ||
                    (kind == PageKind::kGrey && space == "GRAY");
  if (fits) {
    magick_compat::SetIccProfile(image, inputProfile);
  } else {
    magick_compat::RemoveIccProfile(image);
  }
}

// Resizes the page to the paper of nPageSize at the requested resolution, whatever its
// aspect ratio; no paper selected does nothing.
void ScaleToPaper(Magick::Image& image) {
  PaperSize paper{};
  if (!PaperOf(gSettings.nPageSize, &paper)) return;
  LogLine("Scalling the image...", paper.width, " ,", paper.height);
  const int32_t resolution = gSettings.nRequestedResolution;
  image.resize(Magick::Geometry(
      ExactGeometry(PaperPixels(paper.width, resolution), PaperPixels(paper.height, resolution))));
}

// The page encoded in the image's format. The encoder writes into a file held in memory: a
// TIFF encoder writes a directory's values before the directory and seeks past the end of
// what it has written to do so, which a seekable file takes as any writer expects.
// ImageMagick's growing memory blob refuses a seek beyond the room it has taken so far (the
// room grows only by writing), so a page whose directory ends just past that room failed to
// encode. An encoding that yields no bytes is a failed write.
std::vector<char> EncodePage(Magick::Image& image, const std::string& path) {
  auto fail = [&path](const std::string& reason) {
    return Magick::ErrorFileOpen("unable to write the file `" + path + "': " + reason);
  };
  FileDescriptor memory(CreateMemoryFile());
  if (!memory.IsOpen()) throw fail(std::strerror(errno));
  const std::unique_ptr<FILE, int (*)(FILE*)> stream(::fdopen(memory.Get(), "w+b"), &std::fclose);
  if (!stream) throw fail(std::strerror(errno));
  memory.Release();  // the stream owns the descriptor now
  magick_compat::WriteImageToStream(image, stream.get());
  const bool failed = std::fflush(stream.get()) != 0 || std::ferror(stream.get()) != 0;
  struct stat info {};
  if (::fstat(::fileno(stream.get()), &info) != 0) throw fail(std::strerror(errno));
  if (failed) {
    // The library keeps no reason for a failed write; a further byte where the encoding
    // stopped meets the same one (the file size limit, a lack of memory).
    const bool refused = ::pwrite(::fileno(stream.get()), "", 1, info.st_size) < 0;
    throw fail(refused ? std::strerror(errno) : "the page could not be encoded");
  }
  if (info.st_size <= 0) throw fail("the encoder produced no data");
  std::vector<char> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(::fileno(stream.get()), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw fail(got < 0 ? std::strerror(errno) : "the encoding was cut short");
    done += static_cast<size_t>(got);
  }
  return bytes;
}

// Encodes the page, with the input's metadata written into it (see WithInputMetadata), and
// stores the bytes at path exactly as named. Handed a file name, ImageMagick would take "%d"
// and the like in it for a pattern and a "png:"-style prefix for a format. A temporary page
// file is private to the user. Returns the size of the file written; a file that cannot be
// written is removed and reported as an ImageMagick file error that ends with the system's
// reason ("No space left on device", say).
uint64_t WritePage(Magick::Image& image, const std::string& path, bool temporary,
                   const PageMetadata& metadata) {
  const std::vector<char> bytes = WithInputMetadata(EncodePage(image, path), metadata);
  std::string reason;
  if (!WriteFileBytes(path, bytes.data(), bytes.size(), temporary, &reason)) {
    throw Magick::ErrorFileOpen("unable to write the file `" + path + "': " + reason);
  }
  return static_cast<uint64_t>(bytes.size());
}

// The conversion proper: read and log the input, apply the resolution policy, set format,
// colour mode and paper size, write (or write sFileResultSinglePage and call append), log the
// result, unless append says the page did not reach the result: a Result line stands for a
// page in the result. ImageMagick's exceptions (other than a warning of the read) pass to the
// caller. A page whose decoding met damaged data (see core/damaged_data.h) ends the call with
// nExitCode set to 1, nothing written.
void ConvertAndWrite(Magick::Image& image, const std::string& sFileInput,
                     const std::string& sFileResult, const std::string& sFileResultSinglePage,
                     int32_t nPageCount, const std::function<bool()>& append) {
  // A page whose data a decoder finds damaged, ImageMagick's or libtiff's (whose handler has
  // set the exit code), is not converted.
  const uint64_t damagedBefore = DamagedDataReported();
  const DropShrunkPageOnExit dropShrunkPage;
  MagickCore::ImageType inputType = MagickCore::UndefinedType;
  if (!ReadInBands(image, sFileInput, &inputType)) {
    if (!ReadFirstImage(image, sFileInput)) {
      nExitCode = 1;
      return;
    }
    // Pages ImageMagick misreads are decoded again before anything is judged or logged.
    ReplaceMisreadTiffPixels(image, sFileInput);
    inputType = InputTypeOf(image);
  }
  if (DamagedDataReported() != damagedBefore) return;
  SquareOneSidedResolution(image, sFileInput);
  const std::string inputProfile = magick_compat::IccProfile(image);
  // What describes the document is written into the page after ImageMagick has encoded it.
  const PageMetadata metadata = TakeInputMetadata(image, sFileInput);
  LogInput(image, inputType);
  // The page is laid on white paper before anything else: the colour modes, the threshold
  // and the writer then see the page as printed, and no page is written with alpha.
  magick_compat::ComposeOnWhite(image);
  ConvertCentimetresToInches(image);

  const PolicyInput policy = PolicyInputOf(image);
  ApplyResolutionPolicy(policy.xRes, policy.yRes, policy.xWidth, policy.yHeight, policy.geometry,
                        static_cast<double>(gSettings.nRequestedResolution), image);
  if (ShrunkPageWaiting()) throw std::logic_error("a page shrunk in bands was not resized");
  PutUpright(image);
  LabelResolution(image);

  image.magick("TIFF");
  KeepProfileThatFits(image, inputProfile, SetColourMode(image, ClassOf(inputType)));
  ScaleToPaper(image);

  const size_t resultWidth = image.columns();
  const size_t resultHeight = image.rows();
  const int32_t resultDensityX = TruncatedDensity(magick_compat::DensityX(image));
  const int32_t resultDensityY = TruncatedDensity(magick_compat::DensityY(image));

  uint64_t fileSize = 0;
  if (nPageCount <= 1) {
    LogLine("Writing single page...");
    fileSize = WritePage(image, sFileResult, false, metadata);
  } else {
    LogLine("Writing multiple pages...");
    fileSize = WritePage(image, sFileResultSinglePage, true, metadata);
  }
  const int compression = magick_compat::CompressionNumber(image.compressType());
  const int type = static_cast<int>(image.type());
  const std::string format = image.magick();
  if (nPageCount > 1 && !append()) return;

  LogLine("Result: Resolution ", resultWidth, "x", resultHeight, ", Density ", resultDensityX, "x",
          resultDensityY, ", Compression ", compression, ",  Type(ColorMode) ", type, ", Format ",
          format, ", Filesize: ", fileSize);
}

// ConvertImage with the temporary page file and the append step given: one Magick::Image and
// one handler for the whole conversion.
void ConvertWithAppend(const std::string& sFileInput, const std::string& sFileResult,
                       const std::string& sFileResultSinglePage, int32_t nPageCount,
                       const std::function<bool()>& append) {
  // Set here rather than at start-up: the lossless paths copy page after page through one
  // buffer each, which the heap serves best, while conversions need their pixel buffers
  // handed back between pages.
  KeepLargeBlocksMapped();
  const bool appending = nPageCount > 1;
  // A page of several keeps its released pixel blocks for the next page's images; a single
  // page would only hold them longer.
  KeepReleasedBlocks(appending);
  const ImagingTempFolder temporaryFolder;  // outlives the image
  Magick::Image image;
  // Paths are file names, not patterns: otherwise ImageMagick reads "%d" in a path as a scene
  // number (and writes somewhere else, leaving a temporary page behind).
  image.defineValue("filename", "literal", "true");
  try {
    ConvertAndWrite(image, sFileInput, sFileResult, sFileResultSinglePage, nPageCount, append);
  } catch (const Magick::Exception& exception) {
    LogLine("Caught exception: ", exception.what());
    nExitCode = 1;
    if (appending) DeleteFile(sFileResultSinglePage);
  } catch (...) {
    // Anything else is logged by the entry point; the temporary page must not stay behind.
    if (appending) DeleteFile(sFileResultSinglePage);
    throw;
  }
}

}  // namespace

void ConvertImage(const std::string& sFileInput, const std::string& sFileResult,
                  int32_t nPageCount) {
  const std::string sFileResultSinglePage = sFileResult + ".ResultSinglePage.tif";
  ConvertWithAppend(sFileInput, sFileResult, sFileResultSinglePage, nPageCount, [&] {
    const bool appended = AppendPage(sFileResultSinglePage, sFileResult) != 0;
    DeleteFile(sFileResultSinglePage);
    return appended;
  });
}

void ConvertImageForAppend(const std::string& sFileInput, const std::string& sFilePage,
                           void (*appendHere)()) {
  // The page is appended by the process that started this one, which also decides whether its
  // Result line stands.
  ConvertWithAppend(sFileInput, std::string(), sFilePage, 2, [appendHere] {
    appendHere();
    return true;
  });
}
