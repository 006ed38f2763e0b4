// Shrinking a picture row by row with a Lanczos filter, holding only the rows the filter needs.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// The rows of the source that one row (or column) of the result is made of, and their weights.
struct FilterTaps {
  size_t first = 0;            // the first source row or column
  std::vector<float> weights;  // one for each from the first on, summing to 1
};

// The taps of each of the `to` result positions when `from` positions are shrunk to them, as
// ImageMagick's resize places them: the Lanczos filter of three lobes, widened by from / to,
// centred on the result pixel's centre, cut off at the picture's edges and normalised.
std::vector<FilterTaps> LanczosTaps(size_t from, size_t to);

// Shrinks a picture of width x height pixels, channels samples each (floats, one row after
// another), to toWidth x toHeight: both no larger than the source. Rows are handed in from the
// top (Push) and result rows come out in order through emit as soon as the filter has seen
// every source row they take; only the source rows under the filter's window are held.
class RowShrinker {
 public:
  using Emit = std::function<void(size_t row, const float* samples)>;
  RowShrinker(size_t width, size_t height, size_t toWidth, size_t toHeight, size_t channels,
              Emit emit);
  // The next source row: width * channels samples.
  void Push(const float* samples);
  // The source rows pushed so far.
  size_t Pushed() const { return pushed_; }

 private:
  void EmitReady();
  size_t width_, height_, toWidth_, toHeight_, channels_;
  Emit emit_;
  std::vector<FilterTaps> columns_;
  std::vector<FilterTaps> rows_;
  std::vector<std::vector<float>> window_;  // source rows, by row number modulo its size
  std::vector<float> column_;               // one vertically filtered source-width row
  std::vector<float> result_;               // one result row
  size_t pushed_ = 0;
  size_t next_ = 0;  // the next result row
};
