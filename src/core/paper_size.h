// The paper sizes of nPageSize and their size in pixels at a resolution.
#pragma once

#include <algorithm>
#include <cstdint>

struct PaperSize {
  float width;  // inches
  float height;
};

// The paper of nPageSize: 0 US Letter, 1 US Legal, 2 A3, 3 A4, 4 A5. False for any other value,
// which selects no paper.
inline bool PaperOf(int32_t nPageSize, PaperSize* paper) {
  constexpr PaperSize kPapers[5] = {
      {8.5f, 11.0f}, {8.5f, 14.0f}, {11.7f, 16.5f}, {8.3f, 11.7f}, {5.8f, 8.3f}};
  if (nPageSize < 0 || nPageSize > 4) return false;
  *paper = kPapers[nPageSize];
  return true;
}

// One side of the paper in pixels at resolution: the product in single precision, truncated
// toward zero, and at least one pixel (300 dpi gives 2490 x 3510 for A4).
inline int64_t PaperPixels(float inches, int32_t resolution) {
  return std::max<int64_t>(1, static_cast<int64_t>(static_cast<float>(resolution) * inches));
}
