// The resolution policy: resample, relabel or keep an image's resolution to meet the request.
#include "convert/apply_resolution_policy.h"

#include "core/job_settings.h"
#include "core/log.h"
#include "imaging/banded_tiff_page.h"
#include "imaging/magick_compat.h"

namespace {

void LogSizeLine(int32_t xRes, int32_t xWidth, int32_t yHeight) {
  LogLine("Resolution: ", xRes, ", width:", xWidth, ", height:", yHeight, "...");
}

// A page shrunk in bands as it was read is taken here (imaging/banded_tiff_page.h).
void Resize(Magick::Image& image, const std::string& sResizeGeometry) {
  ResizePage(image, sResizeGeometry);
}

void SetRequestedDensity(Magick::Image& image, double requestedDensity) {
  magick_compat::SetDensity(image, requestedDensity, requestedDensity);
}

void SetQuality(Magick::Image& image) {
  image.quality(static_cast<size_t>(gSettings.nJpegQuality));
}

void SetUnitsToInch(Magick::Image& image) {
  image.resolutionUnits(Magick::PixelsPerInchResolution);
}

// True when the page, measured in whole inches, would print wider or taller than the maximum
// print size in centimetres; a maximum of 0 switches the test off.
bool ExceedsMaxPrintSize(int32_t xRes, int32_t yRes, int32_t xWidth, int32_t yHeight) {
  const int32_t nMaxPrintSize = gSettings.nMaxPrintSize;
  if (nMaxPrintSize == 0) return false;
  // NOLINTNEXTLINE(bugprone-integer-division): the rule counts whole inches, truncated.
  return (xWidth / xRes) * 2.54 > nMaxPrintSize || (yHeight / yRes) * 2.54 > nMaxPrintSize;
}

// A high resolution on a page too small to have been scanned at it, or one below the lowest
// plausible value: the resolution tag is wrong, not the pixels.
bool IsImplausible(int32_t xRes, int32_t yRes, int32_t xWidth, int32_t yHeight) {
  return (xRes > 200 && xWidth < 1500) || (yRes > 200 && yHeight < 2000) ||
         xRes < gSettings.mindxResolution;
}

void PatchImplausible(int32_t xRes, int32_t xWidth, int32_t yHeight, double requestedDensity,
                      Magick::Image& image) {
  LogSizeLine(xRes, xWidth, yHeight);
  LogLine("The resolution is wrong - Patching resolution to: ", gSettings.nRequestedResolution,
          "...");
  SetRequestedDensity(image, requestedDensity);
  SetQuality(image);
  SetUnitsToInch(image);
}

void ResizeInMode0(const std::string& sResizeGeometry, double requestedDensity,
                   Magick::Image& image) {
  LogLine("Mode: ", 0, " Resizing to ", sResizeGeometry, ", Resolution ",
          gSettings.nRequestedResolution, " ...");
  Resize(image, sResizeGeometry);
  SetRequestedDensity(image, requestedDensity);
  SetQuality(image);
}

}  // namespace

void ApplyResolutionPolicy(int32_t xRes, int32_t yRes, int32_t xWidth, int32_t yHeight,
                           const std::string& sResizeGeometry, double requestedDensity,
                           Magick::Image& image) {
  const int32_t nRequestedResolution = gSettings.nRequestedResolution;

  // 1. Already at the requested resolution.
  if (xRes == yRes && xRes == nRequestedResolution) {
    LogLine(
        "x and y resolution are the same and match the requested resolution. No resizing will "
        "be done.");
    SetQuality(image);
    return;
  }

  // A density below 1 dpi truncates to 0: it cannot size the page (nor divide in rule 2), so
  // it is taken as a wrong resolution tag and patched, as rule 4 does.
  if (xRes <= 0 || yRes <= 0) {
    PatchImplausible(xRes, xWidth, yHeight, requestedDensity, image);
    return;
  }

  // 2. The page would print larger than the configured maximum: patch, keep the pixels.
  if (ExceedsMaxPrintSize(xRes, yRes, xWidth, yHeight)) {
    LogSizeLine(xRes, xWidth, yHeight);
    LogLine(
        "Wrong resolution /resolution more than configured Maximum Print size  - Patching "
        "resolution to: ",
        nRequestedResolution, "...");
    SetRequestedDensity(image, requestedDensity);
    SetUnitsToInch(image);
    return;
  }

  // 3. Different horizontal and vertical resolution: resample to square pixels.
  if (xRes != yRes) {
    LogLine("x and y resolution are different - Resizing to ", sResizeGeometry, ", Resolution ",
            nRequestedResolution, " ...");
    Resize(image, sResizeGeometry);
    SetRequestedDensity(image, requestedDensity);
    SetQuality(image);
    return;
  }

  // 4. Implausible resolution.
  if (IsImplausible(xRes, yRes, xWidth, yHeight)) {
    PatchImplausible(xRes, xWidth, yHeight, requestedDensity, image);
    return;
  }

  // 5. Higher than requested: resample down.
  if (xRes > nRequestedResolution) {
    LogLine("Resolution: ", xRes, ", Requested resolution:", nRequestedResolution, "...");
    LogLine("The resolution is higher than the requested - Resizing to ", sResizeGeometry,
            ", Resolution ", nRequestedResolution, " ...");
    Resize(image, sResizeGeometry);
    SetRequestedDensity(image, requestedDensity);
    SetQuality(image);
    return;
  }

  // 6. Lower than requested: the resolution mode decides.
  LogSizeLine(xRes, xWidth, yHeight);
  switch (gSettings.nResetResolution) {
    case 0:
      ResizeInMode0(sResizeGeometry, requestedDensity, image);
      break;
    case 1:
      LogLine("Mode: ", 1, " Patching resolution to requested value:", nRequestedResolution, "...");
      SetRequestedDensity(image, requestedDensity);
      SetQuality(image);
      SetUnitsToInch(image);
      break;
    case 2:
      LogLine("Mode: ", 2, " No resize or resolution change will be done ...");
      SetQuality(image);
      break;
    default:
      LogLine("Mode: ", gSettings.nResetResolution, " Unknown ... using default mode ...");
      ResizeInMode0(sResizeGeometry, requestedDensity, image);
      break;
  }
}

bool ResolutionPolicyResizes(int32_t xRes, int32_t yRes, int32_t xWidth, int32_t yHeight) {
  const int32_t nRequestedResolution = gSettings.nRequestedResolution;
  if (xRes == yRes && xRes == nRequestedResolution) return false;
  if (xRes <= 0 || yRes <= 0) return false;
  if (ExceedsMaxPrintSize(xRes, yRes, xWidth, yHeight)) return false;
  if (xRes != yRes) return true;
  if (IsImplausible(xRes, yRes, xWidth, yHeight)) return false;
  if (xRes > nRequestedResolution) return true;
  return gSettings.nResetResolution != 1 && gSettings.nResetResolution != 2;
}
