// Decides whether a TIFF input must be converted or can be copied unchanged.
#include "inspect/tiff_conversion_necessary.h"

#include <limits>

#include "core/job_settings.h"
#include "core/log.h"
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
void ReadResolution(TIFF* tif, ttag_t tag, const char* label, int32_t& value) {
  float resolution = 0;
  if (!TIFFGetField(tif, tag, &resolution)) return;
  value = TruncateResolution(resolution);
  LogLine(label, value);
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

    ReadResolution(tif.get(), TIFFTAG_XRESOLUTION, "xRes: ", page.xRes);
    ReadResolution(tif.get(), TIFFTAG_YRESOLUTION, "yRes: ", page.yRes);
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

    // Callers only need to know whether there is more than one page, so once conversion is
    // certain a second page is enough.
    if (necessary && nPageCount > 1) break;
    if (!TIFFReadDirectory(tif.get())) break;
  }
  return necessary;
}
