// The resolution policy: resample, relabel or keep an image's resolution to meet the request.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <string>

// Decides by a fixed order of rules whether to resize the image to sResizeGeometry, to patch
// its density to requestedDensity (both axes) without touching the pixels, or to leave it,
// and applies that to the image; sets the JPEG quality in every rule but the maximum print
// size rule. xRes and yRes are the image's density truncated to whole numbers; a density of 0
// counts as implausible and is patched. Logs the decision. Reads the settings, never
// nExitCode; ImageMagick's exceptions pass through to the caller.
void ApplyResolutionPolicy(int32_t xRes, int32_t yRes, int32_t xWidth, int32_t yHeight,
                           const std::string& sResizeGeometry, double requestedDensity,
                           Magick::Image& image);

// Whether ApplyResolutionPolicy, given the same values and settings, resizes the image.
bool ResolutionPolicyResizes(int32_t xRes, int32_t yRes, int32_t xWidth, int32_t yHeight);
