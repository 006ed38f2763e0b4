// The raw page copy: lossless on fixtures of every layout, and its failure paths.
#include "core/copy_tiff_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/job_settings.h"
#include "core/tiff_handle.h"
#include "core/tiff_handlers.h"
#include "multipage/page_check.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using Handle = TiffHandle;
using fixture::PageSpec;

// The decoded bytes of every strip or tile, for checking that a copied page still decodes.
std::vector<std::string> DecodedChunks(const std::string& path) {
  std::vector<std::string> chunks;
  Handle tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) return chunks;
  TIFF* t = tif.get();
  const bool tiled = TIFFIsTiled(t) != 0;
  std::string chunk(static_cast<size_t>(tiled ? TIFFTileSize(t) : TIFFStripSize(t)), '\0');
  const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  for (uint32_t i = 0; i < count; ++i) {
    const tmsize_t size = static_cast<tmsize_t>(chunk.size());
    const tmsize_t got = tiled ? TIFFReadEncodedTile(t, i, chunk.data(), size)
                               : TIFFReadEncodedStrip(t, i, chunk.data(), size);
    chunks.push_back(got < 0 ? std::string("decode failed") : chunk.substr(0, got));
  }
  return chunks;
}

// The largest stored strip and the decoded strip size of the first directory.
void StoredAndDecodedSizes(const std::string& path, uint64_t& largestStored, tmsize_t& decoded) {
  Handle tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  ASSERT_TRUE(tif);
  uint64_t* counts = nullptr;
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts));
  largestStored = 0;
  for (uint32_t i = 0; i < TIFFNumberOfStrips(tif.get()); ++i) {
    largestStored = std::max(largestStored, counts[i]);
  }
  decoded = TIFFStripSize(tif.get());
}

void SetManyTableTags(TIFF* tif) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, 3, 7);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_THRESHHOLDING, THRESHHOLD_HALFTONE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, 0);
  TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, 1);
  TIFFSetField(tif, TIFFTAG_XPOSITION, 1.25);
  TIFFSetField(tif, TIFFTAG_YPOSITION, 0.5);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
  TIFFSetField(tif, TIFFTAG_BADFAXLINES, 2u);
  TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED);
  TIFFSetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, 1u);
  TIFFSetField(tif, TIFFTAG_FAXRECVPARAMS, 0x1234u);
  TIFFSetField(tif, TIFFTAG_FAXRECVTIME, 42u);
  TIFFSetField(tif, TIFFTAG_FAXSUBADDRESS, "0815");
  TIFFSetField(tif, TIFFTAG_ARTIST, "Artist text");
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "Description with %s and %d");
  TIFFSetField(tif, TIFFTAG_MAKE, "Make text");
  TIFFSetField(tif, TIFFTAG_MODEL, "Model text");
  TIFFSetField(tif, TIFFTAG_SOFTWARE, "Software text");
  TIFFSetField(tif, TIFFTAG_DATETIME, "2024:01:02 03:04:05");
  TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, "Host text");
  TIFFSetField(tif, TIFFTAG_PAGENAME, "Page name");
  TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "Document name");
}

PageSpec Tiled(PageSpec page) {
  page.tileWidth = page.tileLength = 16;
  page.extraTags = [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_IMAGEDEPTH, 1u);
    TIFFSetField(tif, TIFFTAG_TILEDEPTH, 1u);
  };
  return page;
}

PageSpec Strips(PageSpec page, uint32_t rowsPerStrip) {
  page.rowsPerStrip = rowsPerStrip;
  return page;
}

PageSpec Noise(PageSpec page) {
  page.pattern = fixture::Pattern::kNoise;
  return page;
}

PageSpec PlanarWithPredictor(PageSpec page) {
  page.planarConfig = PLANARCONFIG_SEPARATE;
  page.rowsPerStrip = 4;
  page.extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); };
  return page;
}

PageSpec Palette() {
  PageSpec page = fixture::GreyPage(16, 8, 96);
  page.photometric = PHOTOMETRIC_PALETTE;
  page.extraTags = [](TIFF* tif) {
    static std::vector<uint16_t> red(256), green(256), blue(256);
    for (int i = 0; i < 256; ++i) {
      red[i] = static_cast<uint16_t>(i * 257);
      green[i] = static_cast<uint16_t>((255 - i) * 257);
      blue[i] = static_cast<uint16_t>(i * 31);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  };
  return page;
}

PageSpec RgbaWithAlpha() {
  PageSpec page = fixture::RgbPage(12, 10, 72, COMPRESSION_LZW);
  page.samplesPerPixel = 4;
  page.extraTags = [](TIFF* tif) {
    const uint16_t alpha[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, alpha);
  };
  return page;
}

PageSpec SignedGrey16() {
  PageSpec page = fixture::GreyPage(10, 6, 0.5f, COMPRESSION_ADOBE_DEFLATE);
  page.bitsPerSample = 16;
  page.resolutionUnit = RESUNIT_CENTIMETER;
  page.extraTags = [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT); };
  return page;
}

PageSpec FaxWithEveryTag() {
  PageSpec page = fixture::BilevelPage(40, 16, 204, COMPRESSION_CCITTFAX3);
  page.yResolution = 98;
  page.extraTags = SetManyTableTags;
  return page;
}

struct LosslessCase {
  const char* name;
  PageSpec page;
  std::vector<std::string> shown;  // tags ("number=") the fixture must have to show the case
};

bool HasTag(const std::vector<std::string>& values, const std::string& prefix) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return v.rfind(prefix, 0) == 0; });
}

// Copies the page with the program's handlers installed and checks that nothing was
// reported, then compares the closed copy with its source.
TEST(CopyTiffDirectory, CopiesEveryLayoutLosslessly) {
  const LosslessCase cases[] = {
      {"tiled LZW",
       Tiled(fixture::GreyPage(40, 36, 300, COMPRESSION_LZW)),
       {"322=", "32997=", "32998="}},
      {"one row per strip",
       Strips(fixture::GreyPage(24, 40, 200, COMPRESSION_PACKBITS), 1),
       {"278=1"}},
      {"JPEG with tables",
       Strips(fixture::RgbPage(32, 32, 150, COMPRESSION_JPEG), 16),
       {"259=7", "347="}},
      {"G4 noise", Strips(Noise(fixture::BilevelPage(64, 48, 300)), 16), {"259=4"}},
      {"planar separate",
       PlanarWithPredictor(fixture::RgbPage(20, 12, 72, COMPRESSION_LZW)),
       {"284=2", "317=2"}},
      {"palette", Palette(), {"320="}},
      {"extra samples", RgbaWithAlpha(), {"338=1"}},
      {"signed 16 bit", SignedGrey16(), {"339=2", "282=0.5"}},
      {"fax with every text",
       FaxWithEveryTag(),
       {"297=3,7", "326=2", "34909=0815", "286=1.25", "269="}},
  };
  for (const LosslessCase& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    const std::string source = dir.File("source.tif");
    const std::string copy = dir.File("copy.tif");
    ASSERT_TRUE(fixture::WriteTiff(source, {c.page}));
    const std::vector<std::string> sourceTags = pagecheck::CopiedTagValues(source, 0);
    for (const std::string& tag : c.shown) EXPECT_TRUE(HasTag(sourceTags, tag)) << tag;
    ResetJobState();
    InstallTiffHandlers();
    int result = 0;
    std::string out, err;
    {
      testenv::CaptureOutput capture;
      result = pagecheck::CopyOnePage(source, 0, copy);
      out = capture.Stdout();
      err = capture.Stderr();
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(nExitCode, 0);
    pagecheck::ExpectSamePage(source, 0, copy, 0);
    const std::vector<std::string> decoded = DecodedChunks(source);
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), "decode failed"), 0);
    EXPECT_TRUE(DecodedChunks(copy) == decoded) << "the copy decodes differently";
  }
}

TEST(CopyTiffDirectory, GrowsTheBufferForAStripStoredLargerThanDecoded) {
  testenv::TempDir dir;
  const std::string source = dir.File("noise.tif");
  ASSERT_TRUE(fixture::WriteTiff(source, {Strips(Noise(fixture::BilevelPage(64, 48, 300)), 16)}));
  uint64_t largestStored = 0;
  tmsize_t decoded = 0;
  StoredAndDecodedSizes(source, largestStored, decoded);
  ASSERT_GT(largestStored, static_cast<uint64_t>(decoded)) << "the fixture no longer shows it";

  EXPECT_EQ(pagecheck::CopyOnePage(source, 0, dir.File("copy.tif")), 1);
  pagecheck::ExpectSamePage(source, 0, dir.File("copy.tif"), 0);
}

// A tag that neither describes the document nor says anything about the pixels or their
// colours stays behind; the colour profile and the rights holder go with the page.
TEST(CopyTiffDirectory, LeavesTagsOutsideItsListBehind) {
  testenv::TempDir dir;
  const std::string source = dir.File("source.tif");
  PageSpec page = fixture::GreyPage(8, 8, 300);
  static const char kProfile[] = "not really a profile";
  page.extraTags = [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_TARGETPRINTER, "Printer of the scanning room");
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, "Copyright text");
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(sizeof kProfile), kProfile);
  };
  ASSERT_TRUE(fixture::WriteTiff(source, {page}));
  ASSERT_EQ(pagecheck::CopyOnePage(source, 0, dir.File("copy.tif")), 1);

  Handle copy(TIFFOpen(dir.File("copy.tif").c_str(), "r"), &TIFFClose);
  ASSERT_TRUE(copy);
  char* text = nullptr;
  uint32_t size = 0;
  void* profile = nullptr;
  EXPECT_FALSE(TIFFGetField(copy.get(), TIFFTAG_TARGETPRINTER, &text));
  ASSERT_TRUE(TIFFGetField(copy.get(), TIFFTAG_COPYRIGHT, &text));
  EXPECT_STREQ(text, "Copyright text");
  ASSERT_TRUE(TIFFGetField(copy.get(), TIFFTAG_ICCPROFILE, &size, &profile));
  EXPECT_EQ(std::string(static_cast<const char*>(profile), size),
            std::string(kProfile, sizeof kProfile));
}

// Samples wider than 8 bits keep the byte order of their file; copied raw into a file of the
// other order they would decode as other values, so that copy is refused before anything is
// written, with a reason. Narrower samples, and JPEG streams, copy into either order.
TEST(CopyTiffDirectory, RefusesWideSamplesIntoAFileOfTheOtherByteOrder) {
  PageSpec grey16 = fixture::GreyPage(12, 8, 300);
  grey16.bitsPerSample = 16;
  PageSpec float32 = fixture::GreyPage(12, 8, 300, COMPRESSION_LZW);
  float32.bitsPerSample = 32;
  float32.sampleFormat = SAMPLEFORMAT_IEEEFP;
  const struct {
    const char* name;
    PageSpec page;
    const char* sourceMode;
    const char* destinationMode;
    const char* refusal;  // nullptr: the copy succeeds
  } cases[] = {
      {"16-bit big into little", grey16, "wb", "wl",
       "Cannot copy a page of 16-bit big-endian samples into a little-endian file unchanged"},
      {"32-bit little into big", float32, "wl", "wb",
       "Cannot copy a page of 32-bit little-endian samples into a big-endian file unchanged"},
      {"16-bit big into big", grey16, "wb", "wb", nullptr},
      {"8-bit big into little", fixture::GreyPage(12, 8, 300, COMPRESSION_LZW), "wb", "wl",
       nullptr},
      {"bilevel little into big", fixture::BilevelPage(40, 8, 300), "wl", "wb", nullptr},
      {"JPEG big into little", fixture::RgbPage(16, 16, 300, COMPRESSION_JPEG), "wb", "wl",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    const std::string source = dir.File("source.tif");
    const std::string copy = dir.File("copy.tif");
    ASSERT_TRUE(fixture::WriteTiff(source, {c.page}, c.sourceMode));
    ResetJobState();
    InstallTiffHandlers();
    int result = 0;
    std::string out;
    {
      testenv::CaptureOutput capture;
      Handle in(TIFFOpen(source.c_str(), "r"), &TIFFClose);
      Handle outFile(TIFFOpen(copy.c_str(), c.destinationMode), &TIFFClose);
      ASSERT_TRUE(in && outFile);
      result = CopyTiffDirectory(in.get(), outFile.get());
      if (result == 0) CloseTiffWithoutWriting(outFile);
      out = capture.Stdout();
    }
    if (c.refusal != nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(out, "Error in module " + copy + "; " + c.refusal + "\n");
      EXPECT_EQ(nExitCode, 1);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(out, "");
      EXPECT_EQ(nExitCode, 0);
      pagecheck::ExpectSamePixels(source, 0, copy, 0);
    }
  }
  ResetJobState();
}

// A directory that has its tags but no byte counts yet (a page still being written) stands
// in for a source whose byte counts cannot be read.
TEST(CopyTiffDirectory, ReportsMissingByteCountsOnStandardErrorOnly) {
  struct {
    bool tiled;
    const char* message;
  } const cases[] = {{false, "tiffsplit: strip byte counts are missing\n"},
                     {true, "tiffsplit: tile byte counts are missing\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testenv::TempDir dir;
    Handle source(TIFFOpen(dir.File("unfinished.tif").c_str(), "w"), &TIFFClose);
    Handle destination(TIFFOpen(dir.File("copy.tif").c_str(), "w"), &TIFFClose);
    ASSERT_TRUE(source && destination);
    TIFFSetField(source.get(), TIFFTAG_IMAGEWIDTH, 32u);
    TIFFSetField(source.get(), TIFFTAG_IMAGELENGTH, 32u);
    TIFFSetField(source.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(source.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (c.tiled) {
      TIFFSetField(source.get(), TIFFTAG_TILEWIDTH, 16u);
      TIFFSetField(source.get(), TIFFTAG_TILELENGTH, 16u);
    }
    ResetJobState();
    InstallTiffHandlers();
    testenv::CaptureOutput capture;
    EXPECT_EQ(CopyTiffDirectory(source.get(), destination.get()), 0);
    EXPECT_EQ(capture.Stderr(), c.message);
    EXPECT_EQ(capture.Stdout(), "");
    EXPECT_EQ(nExitCode, 0);
    uint32_t width = 0;
    EXPECT_TRUE(TIFFGetField(destination.get(), TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_EQ(width, 32u);
    CloseTiffWithoutWriting(source);
    destination.reset();
  }
}

TEST(CopyTiffDirectory, StopsAtAStripThatCannotBeReadAfterWritingTheOnesBefore) {
  testenv::TempDir dir;
  const std::string source = dir.File("source.tif");
  ASSERT_TRUE(fixture::WriteTiff(
      source, {Strips(fixture::GreyPage(16, 16, 300, COMPRESSION_PACKBITS), 4)}));
  const std::vector<std::string> original = fixture::ReadRawChunks(source, 0);
  ASSERT_EQ(original.size(), 4u);
  const uint64_t pastEnd = fixture::ReadFileBytes(source).size() + 4096;
  ASSERT_TRUE(pagecheck::PatchTagArray(source, 0, TIFFTAG_STRIPOFFSETS, 2, pastEnd));

  testenv::CaptureOutput capture;
  EXPECT_EQ(pagecheck::CopyOnePage(source, 0, dir.File("copy.tif")), 0);
  EXPECT_EQ(capture.Stderr(), "");
  const std::vector<std::string> copied = fixture::ReadRawChunks(dir.File("copy.tif"), 0);
  ASSERT_EQ(copied.size(), 4u);
  EXPECT_EQ(copied[0], original[0]);
  EXPECT_EQ(copied[1], original[1]);
  EXPECT_EQ(copied[2], "");
  EXPECT_EQ(copied[3], "");
}

// A byte count beyond the file (up to one beyond any memory) fails the copy before any
// allocation of that size, with a reason; under the sanitizer build such an allocation would
// abort the test. A byte count of 0 fails it with a reason too.
TEST(CopyTiffDirectory, RefusesByteCountsLargerThanTheFile) {
  constexpr uint64_t kFileSizePlusOne = 1;
  struct {
    const char* mode;
    uint64_t count;
  } const cases[] = {{"w", kFileSizePlusOne},
                     {"w8", kFileSizePlusOne},
                     {"w8", uint64_t{1} << 62},
                     {"w8", ~uint64_t{0}},
                     {"w", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.count));
    testenv::TempDir dir;
    const std::string source = dir.File("source.tif");
    {
      Handle tif(TIFFOpen(source.c_str(), c.mode), &TIFFClose);
      ASSERT_TRUE(tif);
      TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 16u);
      TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 12u);
      TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
      TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 4u);
      std::string strip(64, 'x');
      for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_GT(TIFFWriteEncodedStrip(tif.get(), i, strip.data(), 64), 0);
      }
    }
    const std::vector<std::string> original = fixture::ReadRawChunks(source, 0);
    const uint64_t fileSize = fixture::ReadFileBytes(source).size();
    const uint64_t count = c.count == kFileSizePlusOne ? fileSize + 1 : c.count;
    ASSERT_TRUE(pagecheck::PatchTagArray(source, 0, TIFFTAG_STRIPBYTECOUNTS, 1, count));

    ResetJobState();
    InstallTiffHandlers();
    testenv::CaptureOutput capture;
    EXPECT_EQ(pagecheck::CopyOnePage(source, 0, dir.File("copy.tif")), 0);
    EXPECT_EQ(capture.Stderr(), "");
    // The one reason for the failure, through libtiff's error handler.
    EXPECT_EQ(capture.Stdout(),
              "Error in module " + source + "; Strip 1 " +
                  (count == 0 ? std::string("has no stored bytes")
                              : "is stored as " + std::to_string(count) +
                                    " bytes, more than the file's " + std::to_string(fileSize)) +
                  "\n");
    EXPECT_EQ(nExitCode, 1);
    ResetJobState();
    const std::vector<std::string> copied = fixture::ReadRawChunks(dir.File("copy.tif"), 0);
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[0], original[0]);
    EXPECT_EQ(copied[1], "");
  }
}

}  // namespace
