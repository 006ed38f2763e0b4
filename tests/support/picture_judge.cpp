// Judging converted pages by their pictures, and the program run in process for them.
#include "support/picture_judge.h"

#include <Magick++.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "convert/make_bilevel.h"
#include "core/job_settings.h"
#include "driver/run_job.h"
#include "support/test_env.h"

namespace judge {

ProgramRun RunInProcess(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {TIFFNORM_EXE};
  for (const std::string& a : args) argv.push_back(a.c_str());
  ProgramRun run;
  testenv::CaptureOutput capture;
  run.status = RunJob(static_cast<int>(argv.size()), argv.data());
  run.log = capture.Stdout() + capture.Stderr();
  ResetJobState();
  return run;
}

PictureClass ClassOf(const layout::Picture& picture) {
  if (picture.colourLayout) return PictureClass::kColour;
  bool grey = true;
  bool bilevel = true;
  for (size_t p = 0; p + 2 < picture.rgb.size(); p += 3) {
    const double r = picture.rgb[p], g = picture.rgb[p + 1], b = picture.rgb[p + 2];
    if (std::fabs(r - g) > 0.5 || std::fabs(g - b) > 0.5) grey = false;
    if (!(r < 0.5 || r > 254.5)) bilevel = false;
  }
  if (!grey) return PictureClass::kColour;
  return bilevel ? PictureClass::kBilevel : PictureClass::kGrey;
}

Promise Promised(const std::string& mode, bool upsample, PictureClass input) {
  const Promise g4 = {COMPRESSION_CCITTFAX4, 1, 1};
  const Promise grey = {COMPRESSION_JPEG, 1, 8};
  const Promise colour = {COMPRESSION_JPEG, 3, 8};
  if (mode == "2" && (upsample || input == PictureClass::kColour)) return colour;
  if ((mode == "1" || mode == "2") && (upsample || input != PictureClass::kBilevel)) return grey;
  return g4;
}

layout::Picture Resampled(const layout::Picture& picture, uint32_t width, uint32_t height) {
  std::vector<float> in(picture.rgb.begin(), picture.rgb.end());
  for (float& v : in) v /= 255.0f;
  Magick::Image image(picture.width, picture.height, "RGB", Magick::FloatPixel, in.data());
  image.resize(Magick::Geometry(std::to_string(width) + "x" + std::to_string(height) + "!"));
  std::vector<float> out(size_t(width) * height * 3);
  image.write(0, 0, width, height, "RGB", Magick::FloatPixel, out.data());
  layout::Picture resampled;
  resampled.width = width;
  resampled.height = height;
  for (float v : out) resampled.rgb.push_back(255.0 * std::clamp(v, 0.0f, 1.0f));
  return resampled;
}

std::vector<double> Luma(const layout::Picture& picture) {
  std::vector<double> luma;
  for (size_t p = 0; p + 2 < picture.rgb.size(); p += 3) {
    luma.push_back(0.2126 * picture.rgb[p] + 0.7152 * picture.rgb[p + 1] +
                   0.0722 * picture.rgb[p + 2]);
  }
  return luma;
}

double Psnr(const std::vector<double>& a, const std::vector<double>& b) {
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * (a[i] - b[i]);
  if (squares == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

double BilevelDifference(const layout::Picture& reference, const layout::Picture& result) {
  const std::vector<double> want = Luma(reference);
  const std::vector<double> got = Luma(result);
  if (want.empty()) return 0.0;
  std::vector<double> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  const double low = sorted[size_t(0.0015 * double(sorted.size()))];
  const double high = sorted[sorted.size() - 1 - size_t(0.0005 * double(sorted.size()))];
  // A page is stretched only when its levels spread over kLeastStretchedSpread or more.
  const bool stretched = high - low >= double(kLeastStretchedSpread);
  const double threshold = stretched ? (low + high) / 2.0 : 127.5;
  const double margin = kBilevelMargin * (stretched ? high - low : 255.0);
  size_t differing = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::fabs(want[i] - threshold) > margin && (want[i] > threshold) != (got[i] > 127.5)) {
      ++differing;
    }
  }
  return double(differing) / double(want.size());
}

void ExpectLike(const layout::Picture& reference, const layout::Picture& result,
                const Promise& promise, const std::string& where) {
  ASSERT_EQ(result.width, reference.width) << where;
  ASSERT_EQ(result.height, reference.height) << where;
  ASSERT_EQ(result.rgb.size(), reference.rgb.size()) << where;
  if (promise.compression == COMPRESSION_CCITTFAX4) {
    EXPECT_LE(BilevelDifference(reference, result), kBilevelTolerance) << where;
  } else if (promise.samples == 1) {
    EXPECT_GE(Psnr(Luma(reference), Luma(result)), kPsnrFloor) << where;
  } else {
    EXPECT_GE(Psnr(reference.rgb, result.rgb), kPsnrFloor) << where;
  }
}

std::vector<PageTags> TagsOf(const std::string& path) {
  std::vector<PageTags> pages;
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) return pages;
  do {
    TIFF* t = tif.get();
    PageTags page;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &page.bits);
    uint16_t* kinds = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &page.extraSamples, &kinds);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &page.xResolution);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &page.yResolution);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
    TIFFGetField(t, TIFFTAG_ORIENTATION, &page.orientation);
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &page.subfileType);
    page.hasPageNumber =
        TIFFGetField(t, TIFFTAG_PAGENUMBER, &page.pageNumber, &page.pageCount) != 0;
    pages.push_back(page);
  } while (TIFFReadDirectory(tif.get()));
  return pages;
}

std::vector<layout::Picture> ViewedPictures(const std::string& path) {
  std::vector<layout::Picture> pictures;
  std::string error;
  EXPECT_TRUE(layout::PicturesOf(path, &pictures, &error)) << path << ": " << error;
  for (layout::Picture& picture : pictures) picture = layout::Viewed(picture);
  return pictures;
}

}  // namespace judge
