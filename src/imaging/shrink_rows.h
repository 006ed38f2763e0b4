// Shrinking a picture row by row with a Lanczos filter, holding only the rows the filter needs.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// The rows of the source that one row (or column) of the result is made of, and their weights.
struct FilterTaps {
  size_t first = 0;             // the first source row or column
  std::vector<double> weights;  // one for each from the first on, summing to 1
};

// The taps of each of the `to` result positions when `from` positions are shrunk to them, as
// ImageMagick's resize places them: the Lanczos filter of three lobes, widened by from / to,
// centred on the result pixel's centre, cut off at the picture's edges and normalised.
std::vector<FilterTaps> LanczosTaps(size_t from, size_t to);

// How the samples are kept between the filter's two passes, as the imaging library keeps them:
// as floats (ImageMagick 7's HDRI), or rounded to 16 bits and held within the range (ImageMagick
// 6's Q16), which decides the side of a threshold a sample right on it falls.
enum class BetweenPasses { kFloat, kSixteenBits };

// Shrinks a picture of width x height pixels, channels samples each (0 to 1, one row after
// another), to toWidth x toHeight: both no larger than the source. Rows are handed in from the
// top (Push) and result rows come out in order through emit as soon as the filter has seen
// every source row they take; only the source rows under the filter's window are held.
class RowShrinker {
 public:
  using Emit = std::function<void(size_t row, const double* samples)>;
  RowShrinker(size_t width, size_t height, size_t toWidth, size_t toHeight, size_t channels,
              BetweenPasses between, Emit emit);
  // The next source row: width * channels samples.
  void Push(const float* samples);
  // The source rows pushed so far.
  size_t Pushed() const { return pushed_; }

 private:
  void EmitReady();
  size_t width_, height_, toWidth_, toHeight_, channels_;
  BetweenPasses between_;
  Emit emit_;
  std::vector<FilterTaps> columns_;
  std::vector<FilterTaps> rows_;
  std::vector<std::vector<float>> window_;  // source rows, by row number modulo its size
  std::vector<double> column_;              // one vertically filtered source-width row
  std::vector<double> result_;              // one result row
  size_t pushed_ = 0;
  size_t next_ = 0;  // the next result row
};
