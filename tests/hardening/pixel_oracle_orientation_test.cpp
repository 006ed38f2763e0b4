// The pixel oracle for pages with an orientation: every orientation of every kind of page
// layout (those ImageMagick reads itself and those the program decodes with libtiff), with and
// without a paper size, is judged as a reader that honours the orientation shows it: it must
// show the input page as such a reader shows it. Without a paper size the page keeps its size;
// with one it is resized to the paper upright, and carries top-left. The lossless split keeps
// the page, its samples and its orientation as they are. Pages are small and the resolution
// low (10 dpi relabelled as 20, so that A5 paper is 116 x 166 pixels), which keeps the table
// fast.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "convert/image_inputs.h"
#include "support/layout_fixture.h"
#include "support/picture_judge.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using layout::Layout;

constexpr int kDpi = 20;
constexpr uint32_t kA5Width = 116, kA5Height = 166;  // 5.8 x 8.3 inches at 20 dpi

Layout Page(uint16_t photometric, uint16_t bits, uint16_t compression) {
  Layout page;
  page.photometric = photometric;
  page.bitsPerSample = bits;
  page.compression = compression;
  return page;
}

Layout Tiled(Layout page) {
  page.tiled = true;
  return page;
}

Layout Separate(Layout page) {
  page.planarConfig = PLANARCONFIG_SEPARATE;
  return page;
}

// The layouts by how they are read: ImageMagick reads every JPEG-compressed page through
// libtiff's RGBA interface (which turns part of the way), the others sample by sample; the
// program decodes YCbCr without JPEG and 4-bit min-is-white grey with libtiff itself.
std::vector<Layout> Layouts() {
  return {
      Page(PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG),
      Tiled(Page(PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG)),
      Page(PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_JPEG),
      Page(PHOTOMETRIC_RGB, 8, COMPRESSION_LZW),
      Separate(Page(PHOTOMETRIC_RGB, 8, COMPRESSION_LZW)),
      Tiled(Page(PHOTOMETRIC_RGB, 8, COMPRESSION_ADOBE_DEFLATE)),
      Page(PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_NONE),
      Page(PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4),
      Page(PHOTOMETRIC_YCBCR, 8, COMPRESSION_NONE),
      Page(PHOTOMETRIC_MINISWHITE, 4, COMPRESSION_LZW),
  };
}

struct Row {
  std::string name;
  std::vector<Layout> pages;
  bool paper = false;  // resized to A5
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (Layout page : Layouts()) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
      page.orientation = orientation;
      for (bool paper : {false, true}) {
        rows.push_back(
            {layout::Describe(page) + (orientation == 1 ? "_o1" : "") + (paper ? "_a5" : ""),
             {page},
             paper});
      }
    }
  }
  // Two pages of other orientations go through the page loop and the append.
  Layout turned = Page(PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG);
  turned.orientation = ORIENTATION_RIGHTTOP;
  Layout upsideDown = Page(PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4);
  upsideDown.orientation = ORIENTATION_BOTRIGHT;
  for (bool paper : {false, true}) {
    rows.push_back(
        {std::string("two_pages_o6_o3") + (paper ? "_a5" : ""), {turned, upsideDown}, paper});
  }
  return rows;
}

// Mode 2 without upsample: each page keeps its class (colour, grey or bilevel), so every kind
// of result page is judged. Inputs of half the requested resolution are relabelled (mode 1),
// keeping their pixels: a TIFF at the requested resolution would be found conforming in mode
// 2 and copied as it is, paper size or not.
std::vector<std::string> Arguments(const std::string& input, const std::string& result,
                                   bool paper) {
  return {input, result, "x",  "x", "2", std::to_string(kDpi), "1",
          "50",  "0",    "10", "0", "0", paper ? "4" : "-1"};
}

class OrientationOracle : public ::testing::TestWithParam<Row> {
 protected:
  testenv::TempDir dir_;
};

TEST_P(OrientationOracle, PagesShowUprightAsTheInputShows) {
  const Row& row = GetParam();
  const std::string input = dir_.File("in.tif");
  std::string error;
  ASSERT_TRUE(layout::WriteLayouts(input, row.pages, false, kDpi / 2, &error)) << error;
  std::vector<layout::Picture> stored;
  ASSERT_TRUE(layout::PicturesOf(input, &stored, &error)) << error;

  const std::string result = dir_.File("out.tif");
  const judge::ProgramRun run = judge::RunInProcess(Arguments(input, result, row.paper));
  ASSERT_EQ(run.status, 0) << run.log;
  const std::vector<judge::PageTags> tags = judge::TagsOf(result);
  const std::vector<layout::Picture> shown = judge::ViewedPictures(result);
  ASSERT_EQ(tags.size(), stored.size()) << run.log;
  ASSERT_EQ(shown.size(), stored.size());
  for (size_t k = 0; k < stored.size(); ++k) {
    const std::string where = "page " + std::to_string(k);
    const judge::Promise promise = judge::Promised("2", false, judge::ClassOf(stored[k]));
    EXPECT_EQ(tags[k].compression, promise.compression) << where;
    EXPECT_EQ(tags[k].samples, promise.samples) << where;
    layout::Picture reference = layout::Viewed(stored[k]);
    if (row.paper) {
      // Resized upright to the portrait paper, and stored so.
      EXPECT_EQ(tags[k].width, kA5Width) << where;
      EXPECT_EQ(tags[k].height, kA5Height) << where;
      EXPECT_LE(tags[k].orientation, ORIENTATION_TOPLEFT) << where;
      reference = judge::Resampled(reference, kA5Width, kA5Height);
    }
    judge::ExpectLike(reference, shown[k], promise, where);
  }

  // The split keeps every page as stored, its orientation with it.
  const std::string pattern = dir_.File("page-%d.tif");
  ASSERT_EQ(judge::RunInProcess({input, pattern, "split_tiff"}).status, 0);
  std::vector<layout::DecodedPage> source;
  ASSERT_TRUE(layout::DecodeFile(input, &source, &error)) << error;
  for (size_t k = 0; k < source.size(); ++k) {
    std::vector<layout::DecodedPage> copy;
    ASSERT_TRUE(layout::DecodeFile(dir_.File("page-" + std::to_string(k) + ".tif"), &copy, &error))
        << error;
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].meaning, source[k].meaning);
    EXPECT_TRUE(copy[0].samples == source[k].samples) << "split page " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Orientations, OrientationOracle, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& rowInfo) {
                           return rowInfo.param.name;
                         });

// The turn a reader gives a page, by hand on a 3 x 2 picture whose pixels are numbered
// 0 1 2 / 3 4 5 as stored: each orientation's rows as shown.
TEST(OrientationOracle, ViewedTurnsAsTheTagSays) {
  layout::Picture stored;
  stored.width = 3;
  stored.height = 2;
  for (int p = 0; p < 6; ++p) stored.rgb.insert(stored.rgb.end(), {double(p), 0.0, 0.0});
  const struct {
    uint16_t orientation;
    uint32_t width;
    std::vector<int> shown;
  } kCases[] = {
      {1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}},
      {4, 3, {3, 4, 5, 0, 1, 2}}, {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}},
      {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}},
  };
  for (const auto& c : kCases) {
    stored.orientation = c.orientation;
    const layout::Picture viewed = layout::Viewed(stored);
    EXPECT_EQ(viewed.width, c.width) << "orientation " << c.orientation;
    EXPECT_EQ(viewed.orientation, ORIENTATION_TOPLEFT);
    std::vector<int> shown;
    for (size_t p = 0; p < viewed.rgb.size(); p += 3) shown.push_back(int(viewed.rgb[p]));
    EXPECT_EQ(shown, c.shown) << "orientation " << c.orientation;
  }
}

// A camera picture: a JPEG whose EXIF orientation turns it (6: a quarter clockwise, 8: a
// quarter the other way, 3: upside down), converted with and without a paper size, shows as
// a reader that honours EXIF shows the input.
TEST(OrientationOracle, JpegExifOrientationIsAppliedOnce) {
  testenv::TempDir dir;
  Layout page = Page(PHOTOMETRIC_RGB, 8, COMPRESSION_NONE);
  const std::string plain = dir.File("plain.tif");
  std::string error;
  ASSERT_TRUE(layout::WriteLayouts(plain, {page}, false, kDpi, &error)) << error;
  std::vector<layout::Picture> pictures;
  ASSERT_TRUE(layout::PicturesOf(plain, &pictures, &error)) << error;
  const layout::Picture& stored = pictures[0];
  for (const uint16_t orientation :
       {ORIENTATION_BOTRIGHT, ORIENTATION_RIGHTTOP, ORIENTATION_LEFTBOT}) {
    const std::string input = dir.File("camera-" + std::to_string(orientation) + ".jpg");
    inputs::WritePicture(input, inputs::Encoding::kJpegRgb, stored.width, stored.height, stored.rgb,
                         kDpi, orientation);
    layout::Picture reference = stored;
    reference.orientation = orientation;
    reference = layout::Viewed(reference);
    for (bool paper : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + (paper ? ", A5" : ""));
      const std::string result = dir.File("out.tif");
      const judge::ProgramRun run = judge::RunInProcess(Arguments(input, result, paper));
      ASSERT_EQ(run.status, 0) << run.log;
      const std::vector<layout::Picture> shown = judge::ViewedPictures(result);
      ASSERT_EQ(shown.size(), 1u);
      const judge::Promise colour = judge::Promised("2", false, judge::PictureClass::kColour);
      judge::ExpectLike(paper ? judge::Resampled(reference, kA5Width, kA5Height) : reference,
                        shown[0], colour, "the page");
    }
  }
}

}  // namespace
