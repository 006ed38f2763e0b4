// The resolution policy as a table: settings and image facts in; log, size, density, units
// and quality out.
#include "convert/apply_resolution_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "core/job_settings.h"
#include "imaging/imaging_setup.h"
#include "imaging/magick_compat.h"
#include "support/test_env.h"

namespace {

struct PolicyCase {
  const char* name;
  // Settings.
  int32_t requested;
  int32_t mode;
  int32_t maxPrintSize;
  int32_t minResolution;
  // Facts about the image as page conversion hands them over.
  int32_t xRes, yRes, width, height;
  const char* geometry;
  // Outcome.
  const char* log;
  bool resized;
  bool densitySet;
  bool unitsSet;
  bool qualitySet;
};

constexpr int32_t kQuality = 77;

const PolicyCase kCases[] = {
    {"600 dpi is resampled down", 300, 0, 0, 96, 600, 600, 5100, 6600, "2550x3300!",
     "Resolution: 600, Requested resolution:300...\n"
     "The resolution is higher than the requested - Resizing to 2550x3300!, Resolution 300 ...\n",
     true, true, false, true},
    {"150 dpi in mode 0 is resampled up", 300, 0, 0, 96, 150, 150, 1275, 1650, "2550x3300!",
     "Resolution: 150, width:1275, height:1650...\n"
     "Mode: 0 Resizing to 2550x3300!, Resolution 300 ...\n",
     true, true, false, true},
    {"150 dpi in mode 1 is relabelled", 300, 1, 0, 96, 150, 150, 1275, 1650, "2550x3300!",
     "Resolution: 150, width:1275, height:1650...\n"
     "Mode: 1 Patching resolution to requested value:300...\n",
     false, true, true, true},
    {"150 dpi in mode 2 is left alone", 300, 2, 0, 96, 150, 150, 1275, 1650, "2550x3300!",
     "Resolution: 150, width:1275, height:1650...\n"
     "Mode: 2 No resize or resolution change will be done ...\n",
     false, false, false, true},
    {"an unknown mode works as mode 0", 300, 5, 0, 96, 150, 150, 100, 80, "200x160!",
     "Resolution: 150, width:100, height:80...\n"
     "Mode: 5 Unknown ... using default mode ...\n"
     "Mode: 0 Resizing to 200x160!, Resolution 300 ...\n",
     true, true, false, true},
    {"72 dpi is below the minimum and patched", 300, 0, 0, 96, 72, 72, 612, 792, "2550x3300!",
     "Resolution: 72, width:612, height:792...\n"
     "The resolution is wrong - Patching resolution to: 300...\n",
     false, true, true, true},
    {"different x and y are resampled", 300, 0, 0, 96, 300, 200, 850, 660, "850x990!",
     "x and y resolution are different - Resizing to 850x990!, Resolution 300 ...\n", true, true,
     false, true},
    {"a match wins over an oversize print", 300, 0, 20, 96, 300, 300, 9000, 9000, "9000x9000!",
     "x and y resolution are the same and match the requested resolution. No resizing will be "
     "done.\n",
     false, false, false, true},
    {"8 whole inches are 20.32 cm, over 20", 200, 0, 20, 96, 300, 300, 2550, 2000, "1700x1333!",
     "Resolution: 300, width:2550, height:2000...\n"
     "Wrong resolution /resolution more than configured Maximum Print size  - Patching "
     "resolution to: 200...\n",
     false, true, true, false},
    {"7 whole inches are 17.78 cm, within 20", 200, 0, 20, 96, 300, 300, 2399, 2000, "1599x1333!",
     "Resolution: 300, Requested resolution:200...\n"
     "The resolution is higher than the requested - Resizing to 1599x1333!, Resolution 200 ...\n",
     true, true, false, true},
    {"an oversize print with different x and y is patched", 300, 0, 20, 96, 300, 200, 9000, 600,
     "9000x900!",
     "Resolution: 300, width:9000, height:600...\n"
     "Wrong resolution /resolution more than configured Maximum Print size  - Patching "
     "resolution to: 300...\n",
     false, true, true, false},
    {"a print size limit of 0 never applies", 300, 0, 0, 96, 600, 600, 9000, 3000, "4500x1500!",
     "Resolution: 600, Requested resolution:300...\n"
     "The resolution is higher than the requested - Resizing to 4500x1500!, Resolution 300 ...\n",
     true, true, false, true},
    {"200 dpi on a small page is plausible", 300, 2, 0, 96, 200, 200, 1499, 1999, "2248x2998!",
     "Resolution: 200, width:1499, height:1999...\n"
     "Mode: 2 No resize or resolution change will be done ...\n",
     false, false, false, true},
    {"201 dpi with a width of 1499 is implausible", 300, 2, 0, 96, 201, 201, 1499, 3000,
     "2237x4477!",
     "Resolution: 201, width:1499, height:3000...\n"
     "The resolution is wrong - Patching resolution to: 300...\n",
     false, true, true, true},
    {"201 dpi with a height of 1999 is implausible", 300, 2, 0, 96, 201, 201, 1600, 1999,
     "2388x2983!",
     "Resolution: 201, width:1600, height:1999...\n"
     "The resolution is wrong - Patching resolution to: 300...\n",
     false, true, true, true},
    {"the minimum itself is plausible", 300, 2, 0, 96, 96, 96, 816, 1056, "2550x3300!",
     "Resolution: 96, width:816, height:1056...\n"
     "Mode: 2 No resize or resolution change will be done ...\n",
     false, false, false, true},
    {"one below the minimum is implausible", 300, 2, 0, 96, 95, 95, 816, 1056, "2576x3334!",
     "Resolution: 95, width:816, height:1056...\n"
     "The resolution is wrong - Patching resolution to: 300...\n",
     false, true, true, true},
    {"a zero density is patched, not divided by", 300, 0, 20, 96, 0, 0, 40, 30, "40x30!",
     "Resolution: 0, width:40, height:30...\n"
     "The resolution is wrong - Patching resolution to: 300...\n",
     false, true, true, true},
    {"one zero axis is patched before the x/y test", 300, 0, 20, 96, 0, 300, 40, 30, "40x30!",
     "Resolution: 0, width:40, height:30...\n"
     "The resolution is wrong - Patching resolution to: 300...\n",
     false, true, true, true},
};

// Reads "<w>x<h>!" back into its two numbers.
void ParseGeometry(const std::string& text, size_t& width, size_t& height) {
  const size_t x = text.find('x');
  width = std::stoul(text.substr(0, x));
  height = std::stoul(text.substr(x + 1, text.size() - x - 2));
}

class ResolutionPolicy : public ::testing::TestWithParam<PolicyCase> {
 protected:
  static void SetUpTestSuite() { InitializeImaging(nullptr); }
};

TEST_P(ResolutionPolicy, LogsAndAppliesItsDecision) {
  const PolicyCase& c = GetParam();
  ResetJobState();
  gSettings.nRequestedResolution = c.requested;
  gSettings.nResetResolution = c.mode;
  gSettings.nMaxPrintSize = c.maxPrintSize;
  gSettings.mindxResolution = c.minResolution;
  gSettings.nJpegQuality = kQuality;

  // A tiny stand-in for the page: the facts travel as arguments, and the point filter keeps
  // the resampling to a large geometry cheap.
  Magick::Image image(Magick::Geometry(8, 6), Magick::Color("white"));
  image.filterType(Magick::PointFilter);
  magick_compat::SetDensity(image, 123, 45);

  std::string log;
  {
    testenv::CaptureOutput capture;
    ApplyResolutionPolicy(c.xRes, c.yRes, c.width, c.height, c.geometry, c.requested, image);
    log = capture.Stdout();
  }
  EXPECT_EQ(log, c.log);
  // What the policy tells beforehand (a page shrunk in bands relies on it) is what it does.
  EXPECT_EQ(ResolutionPolicyResizes(c.xRes, c.yRes, c.width, c.height), c.resized);

  size_t width = 8, height = 6;
  if (c.resized) ParseGeometry(c.geometry, width, height);
  EXPECT_EQ(image.columns(), width);
  EXPECT_EQ(image.rows(), height);
  EXPECT_EQ(image.xResolution(), c.densitySet ? c.requested : 123);
  EXPECT_EQ(image.yResolution(), c.densitySet ? c.requested : 45);
  EXPECT_EQ(image.resolutionUnits(),
            c.unitsSet ? Magick::PixelsPerInchResolution : Magick::UndefinedResolution);
  EXPECT_EQ(image.quality(), c.qualitySet ? static_cast<size_t>(kQuality) : 0u);
  EXPECT_EQ(nExitCode, 0);
}

std::string CaseName(const ::testing::TestParamInfo<PolicyCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    const char ch = *p;
    const bool alnum =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    name += alnum ? ch : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rules, ResolutionPolicy, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
