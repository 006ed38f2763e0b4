// Shrinking a picture row by row with a Lanczos filter, holding only the rows the filter needs.
#include "imaging/shrink_rows.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLobes = 3.0;

double Sinc(double x) {
  if (x == 0.0) return 1.0;
  return std::sin(kPi * x) / (kPi * x);
}

// The Lanczos filter: the sinc windowed by a sinc three times as wide.
double Lanczos(double x) {
  x = std::fabs(x);
  if (x >= kLobes) return 0.0;
  return Sinc(x) * Sinc(x / kLobes);
}

}  // namespace

std::vector<FilterTaps> LanczosTaps(size_t from, size_t to) {
  std::vector<FilterTaps> taps(to);
  if (from == 0 || to == 0) return taps;
  const double factor = static_cast<double>(to) / static_cast<double>(from);
  // Shrinking widens the filter by the inverse of the factor; a tiny bias places a centre that
  // falls exactly between two pixels on the later one, as the resize does.
  const double widen = std::max(1.0 / factor, 1.0);
  const double support = widen * kLobes;
  const double step = 1.0 / widen;
  for (size_t i = 0; i < to; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) / factor + 1e-12;
    const auto first = static_cast<size_t>(std::max(centre - support + 0.5, 0.0));
    const auto stop =
        static_cast<size_t>(std::min(centre + support + 0.5, static_cast<double>(from)));
    std::vector<double> weights;
    double sum = 0.0;
    for (size_t j = first; j < stop; ++j) {
      const double weight = Lanczos(step * (static_cast<double>(j) - centre + 0.5));
      weights.push_back(weight);
      sum += weight;
    }
    if (weights.empty()) {  // cannot happen for a shrink; the nearest pixel stands in
      taps[i].first = std::min(static_cast<size_t>(centre), from - 1);
      taps[i].weights.assign(1, 1.0);
      continue;
    }
    if (sum == 0.0) sum = 1.0;
    taps[i].first = first;
    for (double weight : weights) taps[i].weights.push_back(weight / sum);
  }
  return taps;
}

RowShrinker::RowShrinker(size_t width, size_t height, size_t toWidth, size_t toHeight,
                         size_t channels, BetweenPasses between, Emit emit)
    : width_(width),
      height_(height),
      toWidth_(toWidth),
      toHeight_(toHeight),
      channels_(channels),
      between_(between),
      emit_(std::move(emit)),
      columns_(LanczosTaps(width, toWidth)),
      rows_(LanczosTaps(height, toHeight)) {
  if (toWidth > width || toHeight > height || toWidth == 0 || toHeight == 0 || channels == 0) {
    throw std::invalid_argument("RowShrinker shrinks to a size of at least one pixel");
  }
  size_t held = 1;
  for (const FilterTaps& taps : rows_) held = std::max(held, taps.weights.size());
  window_.assign(held, std::vector<float>(width * channels));
  column_.resize(width * channels);
  result_.resize(toWidth * channels);
}

void RowShrinker::Push(const float* samples) {
  if (pushed_ >= height_) throw std::logic_error("RowShrinker: more rows than the picture has");
  std::copy(samples, samples + width_ * channels_, window_[pushed_ % window_.size()].begin());
  ++pushed_;
  EmitReady();
}

void RowShrinker::EmitReady() {
  const size_t rowSamples = width_ * channels_;
  while (next_ < toHeight_) {
    const FilterTaps& vertical = rows_[next_];
    if (vertical.first + vertical.weights.size() > pushed_) return;
    // Down the columns first, over the source's full width, as the resize does when it shrinks
    // the rows at least as much as the columns; then along the row.
    std::fill(column_.begin(), column_.end(), 0.0);
    for (size_t k = 0; k < vertical.weights.size(); ++k) {
      const double weight = vertical.weights[k];
      const float* row = window_[(vertical.first + k) % window_.size()].data();
      double* sum = column_.data();
      for (size_t s = 0; s < rowSamples; ++s) sum[s] += weight * row[s];
    }
    if (between_ == BetweenPasses::kSixteenBits) {
      for (double& sample : column_) {
        sample = std::round(std::min(std::max(sample, 0.0), 1.0) * 65535.0) / 65535.0;
      }
    } else {
      for (double& sample : column_) sample = static_cast<float>(sample);
    }
    for (size_t x = 0; x < toWidth_; ++x) {
      const FilterTaps& horizontal = columns_[x];
      for (size_t c = 0; c < channels_; ++c) {
        double sum = 0.0;
        const double* at = &column_[horizontal.first * channels_ + c];
        for (size_t k = 0; k < horizontal.weights.size(); ++k) {
          sum += horizontal.weights[k] * at[k * channels_];
        }
        result_[x * channels_ + c] = sum;
      }
    }
    emit_(next_, result_.data());
    ++next_;
  }
}
