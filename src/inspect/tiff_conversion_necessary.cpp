// Decides whether a TIFF input must be converted or can be copied unchanged.
#include "inspect/tiff_conversion_necessary.h"

#include <limits>
#include <string>
#include <vector>

#include "core/group3_eol.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/paper_size.h"
#include "core/tiff_handle.h"

namespace {

// Tag values of the page in hand. The resolution carries over from the latest earlier page
// that had it; the first page without one uses 0.
struct PageTags {
  int32_t xRes = 0;
  int32_t yRes = 0;
  int32_t xWidth = 0;
  int32_t xLength = 0;
  int32_t nCompression = 0;
  int32_t nPhotoMetric = 0;
  int32_t nSamplePerPixel = 0;
  int32_t nBitsPerSample = 0;
};

// Truncates toward zero (299.9 gives 299). A value beyond the 32-bit range saturates and a
// NaN gives 0, where a plain conversion would be undefined.
int32_t TruncateResolution(float resolution) {
  if (!(resolution == resolution)) return 0;
  if (resolution >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (resolution <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(resolution);
}

// A missing tag leaves value as it was, so the resolution carries over from an earlier page.
// Returns whether the page states a resolution above 0 with this tag.
bool ReadResolution(TIFF* tif, ttag_t tag, const char* label, int32_t& value) {
  float resolution = 0;
  if (!TIFFGetField(tif, tag, &resolution)) return false;
  value = TruncateResolution(resolution);
  LogLine(label, value);
  return resolution > 0;
}

// Both resolutions of the page. A page that states only one of them (the other missing or 0)
// has square pixels: the other takes its value. A page that states neither keeps the values
// of an earlier page.
void ReadResolutions(TIFF* tif, PageTags& page) {
  const bool x = ReadResolution(tif, TIFFTAG_XRESOLUTION, "xRes: ", page.xRes);
  const bool y = ReadResolution(tif, TIFFTAG_YRESOLUTION, "yRes: ", page.yRes);
  if (x && !y) page.yRes = page.xRes;
  if (y && !x) page.xRes = page.yRes;
}

void ReadSize(TIFF* tif, ttag_t tag, const char* label, int32_t& value) {
  uint32_t size = 0;
  value = 0;
  if (!TIFFGetField(tif, tag, &size)) return;
  value = static_cast<int32_t>(size);
  LogLine(label, value);
}

void ReadShort(TIFF* tif, ttag_t tag, const char* label, int32_t& value) {
  uint16_t number = 0;
  value = 0;
  if (!TIFFGetField(tif, tag, &number)) return;
  value = number;
  LogLine(label, value);
}

// The printed size in centimetres of one side, counted in whole inches. The quotient is taken
// in 64 bits so that no pair of 32-bit values can overflow it; resolution must not be 0.
double PrintedCentimetres(int32_t pixels, int32_t resolution) {
  // NOLINTNEXTLINE(bugprone-integer-division): whole inches, truncated, as stated above.
  return static_cast<double>(static_cast<int64_t>(pixels) / resolution) * 2.54;
}

// A side is within the limit unless its printed size is strictly greater. A zero resolution
// gives no printed size, so a page with one is never within a limit.
bool WithinMaxPrintSize(const PageTags& page) {
  if (gSettings.nMaxPrintSize == 0) return true;
  if (page.xRes == 0 || page.yRes == 0) return false;
  if (PrintedCentimetres(page.xWidth, page.xRes) > gSettings.nMaxPrintSize) return false;
  return PrintedCentimetres(page.xLength, page.yRes) <= gSettings.nMaxPrintSize;
}

// A resolution that is wrong only in the sense of being below the request and plausible for
// the page's size; it merely earns a log line.
bool ResolutionAcceptable(const PageTags& page) {
  return WithinMaxPrintSize(page) && page.xRes == page.yRes &&
         !(page.xRes > 200 && page.xWidth < 1500) && !(page.yRes > 200 && page.xLength < 2000) &&
         page.xRes >= gSettings.mindxResolution && page.xRes <= gSettings.nRequestedResolution;
}

bool ResolutionRule(const PageTags& page) {
  if (page.xRes == page.yRes && page.xRes == gSettings.nRequestedResolution) return false;
  if (ResolutionAcceptable(page)) {
    LogLine("Resolution: ", page.xRes, ", width:", page.xWidth, ", height:", page.xLength, "...");
  }
  return true;
}

bool Group4Rule(const PageTags& page) {
  if (gSettings.sRequestedColor != "0" || page.nCompression == COMPRESSION_CCITTFAX4) return false;
  LogLine();
  LogLine("Compression: ", page.nCompression, ", not 4 (G4)");
  LogLine("Conversion to G4 is necessary. ");
  return true;
}

bool JpegRule(const PageTags& page) {
  if (gSettings.nColorUpsample == 0 || gSettings.sRequestedColor == "0" ||
      page.nCompression == COMPRESSION_JPEG) {
    return false;
  }
  LogLine();
  LogLine("Compression: ", page.nCompression, ", not 7 (JPEG)");
  return true;
}

bool GreyRule(const PageTags& page) {
  if (gSettings.sRequestedColor != "1") return false;
  if (!(page.nPhotoMetric >= 2 || page.nSamplePerPixel > 1 || page.nBitsPerSample > 8))
    return false;
  LogLine();
  LogLine("Not grey, conversion to JPEG grey-scale is necessary. ");
  return true;
}

bool ColourRule(const PageTags& page) {
  if (gSettings.sRequestedColor != "2" || gSettings.nColorUpsample == 0) return false;
  if (!(page.nPhotoMetric < 2 || page.nSamplePerPixel == 1 || page.nBitsPerSample < 4))
    return false;
  LogLine();
  LogLine("Not color, however upsample to color is requested. ");
  return true;
}

// ---- The page's layout: one that archive readers take ----

bool CompressionTaken(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PACKBITS:
      return true;
    default:
      return false;
  }
}

bool PhotometricTaken(uint16_t photometric, uint16_t compression) {
  if (photometric == PHOTOMETRIC_YCBCR) return compression == COMPRESSION_JPEG;
  return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
         photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE;
}

bool BitsTaken(uint16_t bits, uint16_t photometric) {
  const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  return bits == 1 || bits == 8 || (bits == 16 && grey);
}

// The first strip or tile whose stored bytes are none or run past the end of the file, as
// "Strip 2 has no stored bytes" (counted from 0, as libtiff and the page copy count them);
// empty when all are whole.
std::string BrokenChunk(TIFF* tif) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t* offsets = nullptr;
  uint64_t* byteCounts = nullptr;
  const std::string kind = tiled ? "Tile " : "Strip ";
  if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &byteCounts) ||
      offsets == nullptr || byteCounts == nullptr) {
    return kind + "byte counts are missing";
  }
  const uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  for (uint32_t i = 0; i < count; ++i) {
    const std::string which = kind + std::to_string(i);
    if (byteCounts[i] == 0) return which + " has no stored bytes";
    if (offsets[i] > fileSize || byteCounts[i] > fileSize - offsets[i]) {
      return which + " runs past the end of the file";
    }
  }
  return std::string();
}

// Logs each way in which the page's layout is not one that archive readers take, as the
// other rules log their reasons, and gives back whether there was any.
bool LayoutRule(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  uint16_t photometric = 0;
  uint16_t bits = 1;
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);

  std::vector<std::string> reasons;
  if (!CompressionTaken(compression)) {
    reasons.push_back("Compression: " + std::to_string(compression) +
                      ", not one that archive readers take");
  }
  if (format != SAMPLEFORMAT_UINT) {
    reasons.push_back("Sample format: " + std::to_string(format) + ", not unsigned integers");
  }
  if (!hasPhotometric) {
    reasons.push_back("Photometric: missing");
  } else if (!PhotometricTaken(photometric, compression)) {
    reasons.push_back("Photometric: " + std::to_string(photometric) +
                      (photometric == PHOTOMETRIC_YCBCR ? ", YCbCr only under JPEG (7)"
                                                        : ", not one that archive readers take"));
  }
  if (!BitsTaken(bits, photometric)) {
    reasons.push_back("Bits per sample: " + std::to_string(bits) + ", not 1 or 8 (16 for grey)");
  }
  const std::string broken = BrokenChunk(tif);
  if (!broken.empty()) {
    reasons.push_back(broken);
  } else if (compression == COMPRESSION_CCITTFAX3 && !Group3OpensWithEol(tif)) {
    // Read only from whole data, so that the check reports no read error of its own.
    reasons.push_back("Compression: 3, without EOL codes");
  }
  if (reasons.empty()) return false;
  LogLine();
  for (const std::string& reason : reasons) LogLine(reason);
  LogLine("Conversion to a layout archive readers take is necessary.");
  return true;
}

// With a paper size requested, the page must be of that paper's size in pixels at the
// requested resolution, as the conversion scales it.
bool PaperSizeRule(const PageTags& page) {
  PaperSize paper{};
  if (!PaperOf(gSettings.nPageSize, &paper)) return false;
  const int64_t width = PaperPixels(paper.width, gSettings.nRequestedResolution);
  const int64_t height = PaperPixels(paper.height, gSettings.nRequestedResolution);
  if (page.xWidth == width && page.xLength == height) return false;
  LogLine();
  LogLine("Size: ", page.xWidth, "x", page.xLength, ", not ", width, "x", height, " (paper size ",
          gSettings.nPageSize, ")");
  LogLine("Scaling to the paper size is necessary.");
  return true;
}

}  // namespace

bool TiffConversionNecessary(const std::string& sFileInput, int32_t& nPageCount) {
  nPageCount = 0;
  bool necessary = false;
  TiffHandle tif = OpenTiff(sFileInput, "r");
  if (!tif) return false;

  PageTags page;
  for (;;) {
    ++nPageCount;
    LogLine();
    LogLine("TiffConversionNecessary, Input: ", sFileInput, ", Page: ", nPageCount);

    ReadResolutions(tif.get(), page);
    ReadSize(tif.get(), TIFFTAG_IMAGEWIDTH, "xWidth: ", page.xWidth);
    ReadSize(tif.get(), TIFFTAG_IMAGELENGTH, "xLength: ", page.xLength);
    // Every rule runs on every page, so each page's log is complete.
    necessary |= ResolutionRule(page);

    ReadShort(tif.get(), TIFFTAG_COMPRESSION, "nCompression: ", page.nCompression);
    necessary |= Group4Rule(page);
    necessary |= JpegRule(page);

    ReadShort(tif.get(), TIFFTAG_PHOTOMETRIC, "nPhotoMetric: ", page.nPhotoMetric);
    ReadShort(tif.get(), TIFFTAG_SAMPLESPERPIXEL, "nSamplePerPixel: ", page.nSamplePerPixel);
    ReadShort(tif.get(), TIFFTAG_BITSPERSAMPLE, "nBitsPerSample: ", page.nBitsPerSample);
    necessary |= GreyRule(page);
    necessary |= ColourRule(page);
    necessary |= LayoutRule(tif.get());
    necessary |= PaperSizeRule(page);

    // Callers only need to know whether there is more than one page, so once conversion is
    // certain a second page is enough.
    if (necessary && nPageCount > 1) break;
    if (!TIFFReadDirectory(tif.get())) break;
  }
  return necessary;
}
