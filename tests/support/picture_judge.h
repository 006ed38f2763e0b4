// Judging converted pages by their pictures, shared by the pixel oracle's tests, and the
// program run in process for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/layout_fixture.h"

namespace judge {

// JPEG pages of quality 50 stay above this against the input picture (text pages resampled by
// 1.5 come lowest, at about 22 dB; smooth pages reach 30 to 40); a page decoded with the wrong
// byte order, subsampling, colour under its alpha or sign of its samples gives under 15, and
// a page turned the wrong way about 5.
constexpr double kPsnrFloor = 20.0;
// Group 4 pages: pixels that may differ from the thresholded input, not counting those whose
// level lies within kBilevelMargin of the range from the threshold (resampling and rounding
// may put them on either side).
constexpr double kBilevelTolerance = 0.02;
constexpr double kBilevelMargin = 0.03;

struct ProgramRun {
  int status = -1;
  std::string log;  // standard output, then standard error
};

// Runs the program's whole entry (RunJob) in this process with the arguments (not counting
// the program path), the imaging code linked in, and resets the job state afterwards.
ProgramRun RunInProcess(const std::vector<std::string>& args);

enum class PictureClass { kBilevel, kGrey, kColour };

// The class a page's pixels give it: bilevel when every pixel is black or white, grey when
// every pixel is grey, else colour; a CMYK page is colour whatever it holds.
PictureClass ClassOf(const layout::Picture& picture);

struct Promise {
  uint16_t compression;
  uint16_t samples;
  uint16_t bits;
};

// What the colour mode, the upsample switch and the input's class promise for a page.
Promise Promised(const std::string& mode, bool upsample, PictureClass input);

// The picture resized to width x height as the imaging library resizes a page.
layout::Picture Resampled(const layout::Picture& picture, uint32_t width, uint32_t height);

// Rec. 709 luma of every pixel.
std::vector<double> Luma(const layout::Picture& picture);

// Peak signal-to-noise ratio of b against a, in dB (99 for equal values).
double Psnr(const std::vector<double>& a, const std::vector<double>& b);

// The share of pixels on the other side of the threshold than the result's, among those not
// within kBilevelMargin of it. The threshold is half the range once stretched to full
// contrast, the darkest 0.15% and the lightest 0.05% of the pixels left out of the range (the
// imaging library's normalisation); a page whose levels spread over fewer than
// kLeastStretchedSpread levels between those two is not stretched.
double BilevelDifference(const layout::Picture& reference, const layout::Picture& result);

// Expects result to show reference within the tolerance of the promised layout: Group 4 by
// BilevelDifference, grey JPEG by the PSNR of the luma, colour JPEG by the PSNR of the colour.
// The two must be of one size.
void ExpectLike(const layout::Picture& reference, const layout::Picture& result,
                const Promise& promise, const std::string& where);

// The tags of one page of a converted result that say what it is, as libtiff reads them; a
// tag the page does not have reads 0 (no default filled in).
struct PageTags {
  uint32_t width = 0, height = 0;
  uint16_t compression = 0, samples = 0, bits = 0, extraSamples = 0;
  float xResolution = 0, yResolution = 0;
  uint16_t resolutionUnit = 0;
  uint16_t orientation = 0;
  uint32_t subfileType = 0;
  bool hasPageNumber = false;
  uint16_t pageNumber = 0, pageCount = 0;
};

// Every page of the TIFF at path; empty when it does not open.
std::vector<PageTags> TagsOf(const std::string& path);

// The file's pictures as a reader that honours their orientation shows them; fails the test
// when libtiff cannot decode them.
std::vector<layout::Picture> ViewedPictures(const std::string& path);

}  // namespace judge
