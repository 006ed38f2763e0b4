// Big TIFF pages shrunk in bands: decoded strip by strip and resized as they are decoded.
#include "imaging/banded_tiff_page.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/shrink_rows.h"

struct BandedTiffPage {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif{nullptr, &TIFFClose};
  std::string path;
  std::string error;  // libtiff's first error while the page is decoded
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t photometric = 0;
  bool grey = false;
};

void BandedTiffPageDeleter::operator()(BandedTiffPage* page) const { delete page; }

namespace {

// The shrunk page waiting for its resize.
// The shrunk page waiting for its resize, owned here until the resize hands it to its image:
// handed over whole, its pixels are never shared, so nothing copies them on a later change.
MagickCore::Image* gWaiting = nullptr;

struct DestroyCoreImage {
  void operator()(MagickCore::Image* image) const { MagickCore::DestroyImage(image); }
};
using CoreImagePtr = std::unique_ptr<MagickCore::Image, DestroyCoreImage>;

int KeepFirstError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* reason = static_cast<std::string*>(user);
  if (reason->empty()) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    *reason = buffer;
  }
  return 1;
}
int DropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

#if MagickLibVersion >= 0x700 && defined(MAGICKCORE_HDRI_SUPPORT) && MAGICKCORE_HDRI_SUPPORT
constexpr BetweenPasses kBetweenPasses = BetweenPasses::kFloat;
#else
constexpr BetweenPasses kBetweenPasses = BetweenPasses::kSixteenBits;
#endif

constexpr uint64_t kMostWorthHolding = uint64_t{256} << 20;

// The bytes ImageMagick's pixel cache would take for the page at full size.
uint64_t FullSizeBytes(uint64_t pixels, bool grey) {
#if MagickLibVersion >= 0x700
  const uint64_t channels = grey ? 1 : 3;
#else
  (void)grey;
  const uint64_t channels = 4;  // ImageMagick 6 keeps four samples for every pixel
#endif
  return pixels * channels * sizeof(MagickCore::Quantum);
}

bool WorthBands(uint64_t pixels, bool grey) {
  const uint64_t limit = std::min<uint64_t>(
      MagickCore::GetMagickResourceLimit(MagickCore::MemoryResource), kMostWorthHolding);
  return FullSizeBytes(pixels, grey) > limit / 4;
}

[[noreturn]] void Undecodable(const BandedTiffPage& page) {
  throw Magick::ErrorCorruptImage(
      "the page cannot be decoded (" +
      (page.error.empty() ? std::string("libtiff failed") : page.error) + "): `" + page.path + "'");
}

// The page's type from what its pixels showed (see ShrinkInBands).
MagickCore::ImageType TypeShown(bool grey, bool allGrey, bool allBlackOrWhite) {
  if (grey) return MagickCore::GrayscaleType;
  if (allGrey && allBlackOrWhite) return MagickCore::BilevelType;
  if (allGrey) return MagickCore::GrayscaleType;
  return MagickCore::TrueColorType;
}

// An image of width x height with pinged's attributes, properties, profiles and artifacts,
// direct class, grey or sRGB, no alpha. It is made anew rather than cloned from pinged: the clone
// of a pinged image keeps no pixels.
CoreImagePtr BlankLike(const Magick::Image& pinged, size_t width, size_t height, bool grey) {
  const MagickCore::Image* from = pinged.constImage();
  const MagickCore::ColorspaceType space =
      grey ? MagickCore::GRAYColorspace : MagickCore::sRGBColorspace;
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
#if MagickLibVersion >= 0x700
  MagickCore::Image* blank = MagickCore::AcquireImage(nullptr, exception);
#else
  MagickCore::Image* blank = MagickCore::AcquireImage(nullptr);
#endif
  CoreImagePtr image(blank);
  MagickCore::CloneImageProperties(blank, from);
  MagickCore::CloneImageProfiles(blank, from);
  MagickCore::CloneImageArtifacts(blank, from);
  MagickCore::CopyMagickString(blank->magick, from->magick, MagickPathExtent);
  blank->type = from->type;
  // ImageMagick 7 lays out the pixel cache by the colour space and the lack of alpha when the
  // size is set, so they come first there (the cache of the image without a size reports, to
  // no one, that it has no pixels yet); ImageMagick 6 keeps four samples whatever the space.
#if MagickLibVersion >= 0x700
  MagickCore::ExceptionInfo* unsized = MagickCore::AcquireExceptionInfo();
  MagickCore::SetImageColorspace(blank, space, unsized);
  MagickCore::DestroyExceptionInfo(unsized);
  blank->alpha_trait = MagickCore::UndefinedPixelTrait;
  const bool sized =
      MagickCore::SetImageExtent(blank, width, height, exception) != MagickCore::MagickFalse;
  MagickCore::SetImageStorageClass(blank, MagickCore::DirectClass, exception);
  MagickCore::DestroyExceptionInfo(exception);
#else
  MagickCore::DestroyExceptionInfo(exception);
  const bool sized = MagickCore::SetImageExtent(blank, width, height) != MagickCore::MagickFalse;
  MagickCore::SetImageStorageClass(blank, MagickCore::DirectClass);
  MagickCore::SetImageColorspace(blank, space);
  blank->matte = MagickCore::MagickFalse;
#endif
  if (!sized) throw Magick::ErrorResourceLimit("memory allocation failed");
  return image;
}

void ImportRow(MagickCore::Image* image, size_t row, const double* samples, bool grey) {
  const char* map = grey ? "I" : "RGB";
#if MagickLibVersion >= 0x700
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  const bool done = MagickCore::ImportImagePixels(image, 0, static_cast<ssize_t>(row),
                                                  image->columns, 1, map, MagickCore::DoublePixel,
                                                  samples, exception) != MagickCore::MagickFalse;
  MagickCore::DestroyExceptionInfo(exception);
#else
  const bool done =
      MagickCore::ImportImagePixels(image, 0, static_cast<ssize_t>(row), image->columns, 1, map,
                                    MagickCore::DoublePixel, samples) != MagickCore::MagickFalse;
#endif
  if (!done) throw Magick::ErrorResourceLimit("the shrunk page could not be stored");
}

// Parses "WxH!" into its numbers; false for anything else.
bool ParseGeometry(const std::string& geometry, size_t* width, size_t* height) {
  unsigned long long w = 0, h = 0;
  char bang = 0;
  if (std::sscanf(geometry.c_str(), "%llux%llu%c", &w, &h, &bang) != 3 || bang != '!') {
    return false;
  }
  *width = static_cast<size_t>(w);
  *height = static_cast<size_t>(h);
  return true;
}

// Decodes the page's rows with libtiff, a band at a time, in a thread of its own, so that the
// next band is decoded while the last is shrunk; notes on the way whether every pixel is grey
// and whether every pixel is black or white. Two bands are in play: the one the shrinker
// reads and the one the decoder fills.
class BandDecoder {
 public:
  struct Band {
    std::vector<uint8_t> bytes;
    uint32_t rows = 0;
    bool full = false;
  };

  BandDecoder(BandedTiffPage& page, size_t rowBytes) : page_(page), rowBytes_(rowBytes) {
    for (Band& band : bands_) band.bytes.resize(rowBytes * kBandRows);
    thread_ = std::thread([this] { Decode(); });
  }
  ~BandDecoder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BandDecoder(const BandDecoder&) = delete;
  BandDecoder& operator=(const BandDecoder&) = delete;

  // The next band in page order, or null once the page is decoded or decoding failed.
  const Band* Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    Band& band = bands_[next_ % 2];
    changed_.wait(lock, [&] { return band.full || finished_; });
    if (!band.full) return nullptr;
    ++next_;
    return &band;
  }
  // Hands a band from Next back to be filled again.
  void Done(const Band* band) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bands_[band == &bands_[0] ? 0 : 1].full = false;
    }
    changed_.notify_all();
  }
  // After Next has returned null.
  bool Failed() const { return failed_; }
  bool AllGrey() const { return allGrey_; }
  bool AllBlackOrWhite() const { return allBlackOrWhite_; }

 private:
  static constexpr uint32_t kBandRows = 32;

  void Decode() {
    uint32_t y = 0;
    for (size_t index = 0; y < page_.height; ++index) {
      Band& band = bands_[index % 2];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !band.full || stop_; });
        if (stop_) break;
      }
      band.rows = 0;
      for (; band.rows < kBandRows && y < page_.height; ++band.rows, ++y) {
        uint8_t* line = &band.bytes[band.rows * rowBytes_];
        if (TIFFReadScanline(page_.tif.get(), line, y, 0) < 0 || !page_.error.empty()) {
          failed_ = true;
          break;
        }
        NoteColours(line);
      }
      if (failed_) break;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        band.full = true;
      }
      changed_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  void NoteColours(const uint8_t* line) {
    if (page_.grey || !allGrey_) return;
    for (size_t p = 0; p < rowBytes_; p += 3) {
      const uint8_t r = line[p];
      if (line[p + 1] != r || line[p + 2] != r) {
        allGrey_ = false;
        return;
      }
      if (r != 0 && r != 255) allBlackOrWhite_ = false;
    }
  }

  BandedTiffPage& page_;
  const size_t rowBytes_;
  Band bands_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  bool stop_ = false;
  bool finished_ = false;
  // Written by the decoding thread, read after finished_ is seen.
  bool failed_ = false;
  bool allGrey_ = true;
  bool allBlackOrWhite_ = true;
  std::thread thread_;
};

}  // namespace

BandedTiffPagePtr OpenBandedTiffPage(const std::string& path) {
  BandedTiffPagePtr page(new BandedTiffPage);
  page->path = path;
  using Options = std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)>;
  Options options(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &KeepFirstError, &page->error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &DropMessage, nullptr);
  // Read through the descriptor, not mapped: a page file that shrinks underneath fails to
  // decode instead of faulting.
  page->tif.reset(TIFFOpenExt(path.c_str(), "rm", options.get()));
  if (!page->tif || !page->error.empty()) return nullptr;
  TIFF* tif = page->tif.get();
  uint16_t bits = 0, samples = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
  uint16_t extraCount = 0;
  const uint16_t* extra = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page->photometric)) return nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->height);
  if (bits != 8 || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
      orientation != ORIENTATION_TOPLEFT || extraCount != 0 || TIFFIsTiled(tif) ||
      page->width == 0 || page->height == 0) {
    return nullptr;
  }
  switch (page->photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (samples != 1) return nullptr;
      page->grey = true;
      break;
    case PHOTOMETRIC_RGB:
      if (samples != 3) return nullptr;
      break;
    case PHOTOMETRIC_YCBCR:
      // libjpeg turns the samples into RGB, as libtiff's RGBA interface has it do.
      if (samples != 3 || compression != COMPRESSION_JPEG) return nullptr;
      if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return nullptr;
      break;
    default:
      return nullptr;
  }
  if (static_cast<uint64_t>(TIFFScanlineSize64(tif)) != uint64_t{page->width} * samples) {
    return nullptr;
  }
  if (!WorthBands(uint64_t{page->width} * page->height, page->grey)) return nullptr;
  return page;
}

bool ShrinkInBands(BandedTiffPage& page, const Magick::Image& pinged, size_t toWidth,
                   size_t toHeight, MagickCore::ImageType* inputType) {
  DropShrunkPage();
#if MagickLibVersion >= 0x700
  const bool alpha = pinged.alpha();
#else
  const bool alpha = pinged.matte();
#endif
  if (pinged.magick().rfind("TIF", 0) != 0 || pinged.columns() != page.width ||
      pinged.rows() != page.height || alpha || toWidth == 0 || toHeight == 0 ||
      toWidth > page.width || toHeight > page.height ||
      (toWidth == page.width && toHeight == page.height)) {
    return false;
  }
  const size_t channels = page.grey ? 1 : 3;
  const bool inverted = page.photometric == PHOTOMETRIC_MINISWHITE;
  std::array<float, 256> level{};
  for (size_t v = 0; v < level.size(); ++v) {
    level[v] = static_cast<float>(inverted ? 255 - v : v) / 255.0f;
  }
  CoreImagePtr shrunk = BlankLike(pinged, toWidth, toHeight, page.grey);
  RowShrinker shrinker(
      page.width, page.height, toWidth, toHeight, channels, kBetweenPasses,
      [&](size_t row, const double* samples) { ImportRow(shrunk.get(), row, samples, page.grey); });
  const size_t rowSamples = size_t{page.width} * channels;
  std::vector<float> row(rowSamples);
  BandDecoder decoder(page, rowSamples);
  while (const BandDecoder::Band* band = decoder.Next()) {
    for (uint32_t r = 0; r < band->rows; ++r) {
      const uint8_t* line = &band->bytes[r * rowSamples];
      for (size_t s = 0; s < rowSamples; ++s) row[s] = level[line[s]];
      shrinker.Push(row.data());
    }
    decoder.Done(band);
  }
  if (decoder.Failed() || shrinker.Pushed() != page.height) Undecodable(page);
  gWaiting = shrunk.release();
  *inputType = TypeShown(page.grey, decoder.AllGrey(), decoder.AllBlackOrWhite());
  return true;
}

bool ShrunkPageWaiting() { return gWaiting != nullptr; }

void ResizePage(Magick::Image& image, const std::string& geometry) {
  size_t width = 0, height = 0;
  if (gWaiting == nullptr || !ParseGeometry(geometry, &width, &height) ||
      gWaiting->columns != width || gWaiting->rows != height) {
    image.resize(Magick::Geometry(geometry));
    return;
  }
  // The resolution is the one the conversion has settled on so far; the rest was pinged.
  MagickCore::Image* shrunk = gWaiting;
  const MagickCore::Image* current = image.constImage();
#if MagickLibVersion >= 0x700
  shrunk->resolution = current->resolution;
#else
  shrunk->x_resolution = current->x_resolution;
  shrunk->y_resolution = current->y_resolution;
#endif
  shrunk->units = current->units;
  gWaiting = nullptr;
  image.replaceImage(shrunk);  // the image owns it now
}

void DropShrunkPage() {
  if (gWaiting != nullptr) MagickCore::DestroyImage(gWaiting);
  gWaiting = nullptr;
}
