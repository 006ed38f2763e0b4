// The bilevel step: a page made black and white at half its range, stretched to full contrast
// first only when it has contrast to stretch.
#include "convert/make_bilevel.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/magick_compat.h"

int IntensitySpread(Magick::Image& image) {
  const size_t columns = image.columns();
  const size_t rows = image.rows();
  if (columns == 0 || rows == 0) return 0;
  // A band of rows at a time: a page of 8,000 by 10,000 pixels is read through 512 KiB.
  const size_t bandRows = std::max<size_t>(1, (size_t{1} << 19) / columns);
  std::vector<uint8_t> band(columns * std::min(bandRows, rows));
  std::array<uint64_t, 256> histogram{};
  for (size_t y = 0; y < rows; y += bandRows) {
    const size_t height = std::min(bandRows, rows - y);
    image.write(0, static_cast<ssize_t>(y), columns, height, "I", MagickCore::CharPixel,
                band.data());
    for (size_t i = 0; i < columns * height; ++i) ++histogram[band[i]];
  }
  const double pixels = static_cast<double>(columns) * static_cast<double>(rows);
  // The darkest level past the darkest 0.15% of the pixels, the lightest past the lightest
  // 0.05%, as the stretch counts them.
  int low = 0;
  for (double count = 0.0; low < 255; ++low) {
    count += static_cast<double>(histogram[static_cast<size_t>(low)]);
    if (count > 0.0015 * pixels) break;
  }
  int high = 255;
  for (double count = 0.0; high > 0; --high) {
    count += static_cast<double>(histogram[static_cast<size_t>(high)]);
    if (count > 0.0005 * pixels) break;
  }
  return std::max(high - low, 0);
}

void MakeBilevel(Magick::Image& image) {
  image.colorSpace(MagickCore::GRAYColorspace);
  magick_compat::SetBilevelType(image, IntensitySpread(image) >= kLeastStretchedSpread);
}
