// Page numbers written in place into a TIFF's pages, in every TIFF form.
#include "core/number_pages.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "support/picture_judge.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

// Writes pages one-pixel-high pages in mode ("w", "wb", "w8", ...), each with the entries set
// as given (subfileTypes[k] < 0: none).
void WritePages(const std::string& path, const char* mode, const std::vector<int>& subfileTypes,
                bool pageNumbers = true) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), mode), &TIFFClose);
  ASSERT_TRUE(tif);
  for (const int subfileType : subfileTypes) {
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    if (subfileType >= 0) TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfileType);
    if (pageNumbers) TIFFSetField(t, TIFFTAG_PAGENUMBER, 0, 1);
    unsigned char row = 0x0F;
    ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, &row, 1), 1);
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
}

// Both byte orders, classic TIFF and BigTIFF: page k of n and the page bit, other bits kept;
// the file keeps its size and everything but these values.
TEST(NumberPages, EveryPageSaysWhichOfHowMany) {
  testenv::TempDir dir;
  for (const char* mode : {"wl", "wb", "w8l", "w8b"}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.File(std::string("pages-") + mode + ".tif");
    WritePages(path, mode, {0, FILETYPE_REDUCEDIMAGE, 0, 0});
    const std::string before = fixture::ReadFileBytes(path);
    std::string error;
    ASSERT_TRUE(NumberPages(path, &error)) << error;
    const std::string after = fixture::ReadFileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
    EXPECT_LE(changed, 4u * 4u);  // at most four bytes a page: its numbers and its page bit
    const std::vector<judge::PageTags> pages = judge::TagsOf(path);
    ASSERT_EQ(pages.size(), 4u);
    for (uint16_t k = 0; k < 4; ++k) {
      EXPECT_TRUE(pages[k].hasPageNumber);
      EXPECT_EQ(pages[k].pageNumber, k);
      EXPECT_EQ(pages[k].pageCount, 4);
      EXPECT_EQ(pages[k].subfileType,
                uint32_t(FILETYPE_PAGE | (k == 1 ? FILETYPE_REDUCEDIMAGE : 0)));
    }
    // Numbering again changes nothing.
    ASSERT_TRUE(NumberPages(path, &error)) << error;
    EXPECT_EQ(fixture::ReadFileBytes(path), after);
  }
}

TEST(NumberPages, AOnePageFileIsPageZeroOfOneWithoutThePageBit) {
  testenv::TempDir dir;
  const std::string path = dir.File("one.tif");
  WritePages(path, "w", {0});
  std::string error;
  ASSERT_TRUE(NumberPages(path, &error)) << error;
  const std::vector<judge::PageTags> pages = judge::TagsOf(path);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].pageNumber, 0);
  EXPECT_EQ(pages[0].pageCount, 1);
  EXPECT_EQ(pages[0].subfileType, 0u);
}

// A page without one of the entries keeps it absent; the others are numbered.
TEST(NumberPages, APageWithoutAnEntryKeepsItAbsent) {
  testenv::TempDir dir;
  const std::string path = dir.File("pages.tif");
  WritePages(path, "w", {0, -1, 0});
  std::string error;
  ASSERT_TRUE(NumberPages(path, &error)) << error;
  const std::vector<judge::PageTags> pages = judge::TagsOf(path);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[1].subfileType, 0u);
  for (uint16_t k = 0; k < 3; ++k) {
    EXPECT_EQ(pages[k].pageNumber, k);
    EXPECT_EQ(pages[k].pageCount, 3);
    if (k != 1) {
      EXPECT_EQ(pages[k].subfileType, uint32_t(FILETYPE_PAGE));
    }
  }
  const std::string withoutNumbers = dir.File("without-numbers.tif");
  WritePages(withoutNumbers, "w", {0, 0}, false);
  ASSERT_TRUE(NumberPages(withoutNumbers, &error)) << error;
  for (const judge::PageTags& page : judge::TagsOf(withoutNumbers)) {
    EXPECT_FALSE(page.hasPageNumber);
    EXPECT_EQ(page.subfileType, uint32_t(FILETYPE_PAGE));
  }
}

// Files whose directories cannot be followed, or that are no TIFF: refused with a reason,
// nothing written.
TEST(NumberPages, FilesItCannotFollowAreLeftAsTheyAre) {
  testenv::TempDir dir;
  // One page whose directory names itself as the next.
  const std::string loop = dir.File("loop.tif");
  WritePages(loop, "wl", {0});
  std::string bytes = fixture::ReadFileBytes(loop);
  const uint32_t first = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 |
                         uint32_t(uint8_t(bytes[7])) << 24;
  const size_t entries = uint8_t(bytes[first]) | uint8_t(bytes[first + 1]) << 8;
  bytes.replace(first + 2 + 12 * entries, 4, bytes.substr(4, 4));
  ASSERT_TRUE(fixture::WriteFileBytes(loop, bytes));
  // A directory beyond the end of the file.
  const std::string cut = dir.File("cut.tif");
  WritePages(cut, "wl", {0});
  bytes = fixture::ReadFileBytes(cut);
  bytes.resize(bytes.size() - 20);
  ASSERT_TRUE(fixture::WriteFileBytes(cut, bytes));
  const std::string notTiff = dir.File("not.tif");
  ASSERT_TRUE(fixture::WriteFileBytes(notTiff, "GIF89a and more bytes"));
  for (const std::string& path : {loop, cut, notTiff}) {
    const std::string before = fixture::ReadFileBytes(path);
    std::string error;
    EXPECT_FALSE(NumberPages(path, &error)) << path;
    EXPECT_FALSE(error.empty()) << path;
    EXPECT_EQ(fixture::ReadFileBytes(path), before) << path;
  }
  std::string error;
  EXPECT_FALSE(NumberPages(dir.File("missing.tif"), &error));
  EXPECT_EQ(error, "cannot open the file");
}

}  // namespace
