// Test helpers for the lossless page copy: comparing pages and damaging fixture files.
#include "multipage/page_check.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <sstream>

#include "core/copy_tiff_directory.h"
#include "support/tiff_fixture.h"

namespace pagecheck {
namespace {

using Handle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

Handle OpenAt(const std::string& path, int directory) {
  Handle tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (tif && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(directory))) tif.reset();
  return tif;
}

template <typename T>
void AddScalar(TIFF* tif, ttag_t tag, std::vector<std::string>& values) {
  T value{};
  if (!TIFFGetField(tif, tag, &value)) return;
  std::ostringstream text;
  text.precision(9);
  text << tag << '=' << +value;
  values.push_back(text.str());
}

void AddText(TIFF* tif, ttag_t tag, std::vector<std::string>& values) {
  char* value = nullptr;
  if (TIFFGetField(tif, tag, &value) && value != nullptr) {
    values.push_back(std::to_string(tag) + '=' + value);
  }
}

template <typename T>
std::string Join(const T* items, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(items[i]);
  return text;
}

void AddArrays(TIFF* tif, std::vector<std::string>& values) {
  uint16_t compression = 0;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  uint32_t tableSize = 0;
  const uint8_t* tables = nullptr;
  if (compression == COMPRESSION_JPEG &&
      TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tableSize, &tables) && tables != nullptr) {
    values.push_back("347=" + Join(tables, tableSize));
  }
  uint16_t extraCount = 0;
  const uint16_t* extra = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra)) {
    values.push_back("338=" + Join(extra, extraCount));
  }
  const uint16_t* red = nullptr;
  const uint16_t* green = nullptr;
  const uint16_t* blue = nullptr;
  uint16_t bits = 1;
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && bits <= 16) {
    const size_t entries = size_t{1} << bits;
    values.push_back("320=" + Join(red, entries) + "/" + Join(green, entries) + "/" +
                     Join(blue, entries));
  }
  for (ttag_t tag : {TIFFTAG_PAGENUMBER, TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_DOTRANGE}) {
    uint16_t first = 0;
    uint16_t second = 0;
    if (TIFFGetField(tif, tag, &first, &second)) {
      values.push_back(std::to_string(tag) + "=" + std::to_string(first) + "," +
                       std::to_string(second));
    }
  }
  const struct {
    ttag_t tag;
    size_t count;
  } floatArrays[] = {{TIFFTAG_YCBCRCOEFFICIENTS, 3},
                     {TIFFTAG_REFERENCEBLACKWHITE, 6},
                     {TIFFTAG_WHITEPOINT, 2},
                     {TIFFTAG_PRIMARYCHROMATICITIES, 6}};
  for (const auto& array : floatArrays) {
    const float* items = nullptr;
    if (TIFFGetField(tif, array.tag, &items) && items != nullptr) {
      std::ostringstream text;
      text.precision(9);
      text << array.tag << '=';
      for (size_t i = 0; i < array.count; ++i) text << (i ? "," : "") << items[i];
      values.push_back(text.str());
    }
  }
  const uint16_t* transfer[3] = {nullptr, nullptr, nullptr};
  if (TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &transfer[0], &transfer[1], &transfer[2]) &&
      bits <= 16) {
    std::string text = "301=";
    for (const uint16_t* channel : transfer) {
      if (channel != nullptr) text += Join(channel, size_t{1} << bits) + "/";
    }
    values.push_back(text);
  }
  uint32_t profileSize = 0;
  const uint8_t* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile != nullptr) {
    values.push_back("34675=" + Join(profile, profileSize));
  }
}

struct Entry {
  size_t valueField;  // file position of the entry's value-or-offset field
  size_t arrayStart;  // file position of its values
  uint16_t type;
  uint64_t count;
};

uint64_t ReadNumber(const std::string& bytes, size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

void WriteNumber(std::string& bytes, size_t at, int size, uint64_t value) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

int TypeSize(uint16_t type) {
  switch (type) {
    case TIFF_SHORT:
      return 2;
    case TIFF_LONG:
      return 4;
    case TIFF_LONG8:
      return 8;
    default:
      return 0;
  }
}

// Finds an entry in a little-endian file; false for anything unexpected.
bool FindEntry(const std::string& bytes, int directory, uint16_t tag, Entry& found) {
  if (bytes.size() < 16 || bytes.compare(0, 2, "II") != 0) return false;
  const bool big = ReadNumber(bytes, 2, 2) == 43;
  const int offsetSize = big ? 8 : 4;
  const int countSize = big ? 8 : 2;
  const size_t entrySize = big ? 20 : 12;
  uint64_t ifd = ReadNumber(bytes, big ? 8 : 4, offsetSize);
  for (int d = 0;; ++d) {
    if (ifd + countSize > bytes.size()) return false;
    const uint64_t entries = ReadNumber(bytes, ifd, countSize);
    const size_t first = ifd + countSize;
    if (first + entries * entrySize + offsetSize > bytes.size()) return false;
    if (d < directory) {
      ifd = ReadNumber(bytes, first + entries * entrySize, offsetSize);
      continue;
    }
    for (uint64_t e = 0; e < entries; ++e) {
      const size_t at = first + e * entrySize;
      if (ReadNumber(bytes, at, 2) != tag) continue;
      found.type = static_cast<uint16_t>(ReadNumber(bytes, at + 2, 2));
      found.count = ReadNumber(bytes, at + 4, big ? 8 : 4);
      found.valueField = at + (big ? 12 : 8);
      const bool inline_ = found.count * TypeSize(found.type) <= static_cast<uint64_t>(offsetSize);
      found.arrayStart =
          inline_ ? found.valueField : ReadNumber(bytes, found.valueField, offsetSize);
      return TypeSize(found.type) != 0;
    }
    return false;
  }
}

}  // namespace

std::vector<std::string> CopiedTagValues(const std::string& path, int directory) {
  std::vector<std::string> values;
  Handle tif = OpenAt(path, directory);
  if (!tif) return {"cannot read directory " + std::to_string(directory) + " of " + path};
  TIFF* t = tif.get();
  for (ttag_t tag :
       {TIFFTAG_SUBFILETYPE, TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH, TIFFTAG_IMAGEWIDTH,
        TIFFTAG_IMAGELENGTH, TIFFTAG_GROUP3OPTIONS, TIFFTAG_GROUP4OPTIONS, TIFFTAG_ROWSPERSTRIP,
        TIFFTAG_IMAGEDEPTH, TIFFTAG_TILEDEPTH, TIFFTAG_BADFAXLINES, TIFFTAG_CONSECUTIVEBADFAXLINES,
        TIFFTAG_FAXRECVPARAMS, TIFFTAG_FAXRECVTIME}) {
    AddScalar<uint32_t>(t, tag, values);
  }
  for (ttag_t tag :
       {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC,
        TIFFTAG_PREDICTOR, TIFFTAG_THRESHHOLDING, TIFFTAG_FILLORDER, TIFFTAG_ORIENTATION,
        TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE, TIFFTAG_RESOLUTIONUNIT,
        TIFFTAG_PLANARCONFIG, TIFFTAG_SAMPLEFORMAT, TIFFTAG_CLEANFAXDATA, TIFFTAG_YCBCRPOSITIONING,
        TIFFTAG_INKSET, TIFFTAG_NUMBEROFINKS}) {
    AddScalar<uint16_t>(t, tag, values);
  }
  for (ttag_t tag : {TIFFTAG_SMINSAMPLEVALUE, TIFFTAG_SMAXSAMPLEVALUE}) {
    AddScalar<double>(t, tag, values);
  }
  for (ttag_t tag :
       {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION}) {
    AddScalar<float>(t, tag, values);
  }
  for (ttag_t tag : {TIFFTAG_ARTIST, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL,
                     TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_HOSTCOMPUTER, TIFFTAG_PAGENAME,
                     TIFFTAG_DOCUMENTNAME, TIFFTAG_FAXSUBADDRESS}) {
    AddText(t, tag, values);
  }
  AddArrays(t, values);
  return values;
}

void ExpectSamePage(const std::string& source, int sourceDirectory, const std::string& copy,
                    int copyDirectory) {
  EXPECT_EQ(CopiedTagValues(copy, copyDirectory), CopiedTagValues(source, sourceDirectory));
  const std::vector<std::string> sourceChunks = fixture::ReadRawChunks(source, sourceDirectory);
  const std::vector<std::string> copyChunks = fixture::ReadRawChunks(copy, copyDirectory);
  EXPECT_FALSE(sourceChunks.empty());
  // Compared one by one so that a failure names the chunk instead of printing megabytes.
  ASSERT_EQ(copyChunks.size(), sourceChunks.size());
  for (size_t i = 0; i < sourceChunks.size(); ++i) {
    EXPECT_TRUE(copyChunks[i] == sourceChunks[i]) << "chunk " << i;
  }
}

namespace {

// The decoded bytes of every strip or tile of the directory, samples in the machine's order.
std::vector<std::string> DecodedChunks(TIFF* tif) {
  std::vector<std::string> chunks;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (size <= 0) return chunks;
  std::string chunk(static_cast<size_t>(size), '\0');
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (uint32_t i = 0; i < count; ++i) {
    const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, chunk.data(), size)
                               : TIFFReadEncodedStrip(tif, i, chunk.data(), size);
    chunks.push_back(got < 0 ? std::string("decode failed") : chunk.substr(0, got));
  }
  return chunks;
}

}  // namespace

std::vector<uint32_t> RgbaPixels(const std::string& path, int directory) {
  Handle tif = OpenAt(path, directory);
  char message[1024];
  if (!tif || !TIFFRGBAImageOK(tif.get(), message)) return {};
  uint32_t width = 0;
  uint32_t height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
    return {};
  }
  return pixels;
}

void ExpectSamePixels(const std::string& source, int sourceDirectory, const std::string& copy,
                      int copyDirectory) {
  Handle sourceTif = OpenAt(source, sourceDirectory);
  Handle copyTif = OpenAt(copy, copyDirectory);
  ASSERT_TRUE(sourceTif && copyTif);
  const std::vector<std::string> sourceChunks = DecodedChunks(sourceTif.get());
  const std::vector<std::string> copyChunks = DecodedChunks(copyTif.get());
  ASSERT_FALSE(sourceChunks.empty());
  ASSERT_EQ(copyChunks.size(), sourceChunks.size());
  for (size_t i = 0; i < sourceChunks.size(); ++i) {
    EXPECT_NE(sourceChunks[i], "decode failed") << "chunk " << i;
    EXPECT_TRUE(copyChunks[i] == sourceChunks[i]) << "decoded chunk " << i;
  }
  sourceTif.reset();
  copyTif.reset();
  const std::vector<uint32_t> sourcePixels = RgbaPixels(source, sourceDirectory);
  const std::vector<uint32_t> copyPixels = RgbaPixels(copy, copyDirectory);
  EXPECT_EQ(copyPixels.size(), sourcePixels.size());
  EXPECT_TRUE(copyPixels == sourcePixels) << "the copy renders differently";
}

int CopyOnePage(const std::string& source, int directory, const std::string& destination) {
  Handle in = OpenAt(source, directory);
  Handle out(TIFFOpen(destination.c_str(), "w"), &TIFFClose);
  if (!in || !out) return -1;
  return CopyTiffDirectory(in.get(), out.get());
}

bool PatchTagArray(const std::string& path, int directory, uint16_t tag, uint32_t index,
                   uint64_t value) {
  std::string bytes = fixture::ReadFileBytes(path);
  Entry entry{};
  if (!FindEntry(bytes, directory, tag, entry) || index >= entry.count) return false;
  const int size = TypeSize(entry.type);
  const size_t at = entry.arrayStart + static_cast<size_t>(index) * size;
  if (at + size > bytes.size()) return false;
  WriteNumber(bytes, at, size, value);
  return fixture::WriteFileBytes(path, bytes);
}

bool PatchTagOffsetField(const std::string& path, int directory, uint16_t tag, uint64_t value) {
  std::string bytes = fixture::ReadFileBytes(path);
  Entry entry{};
  if (!FindEntry(bytes, directory, tag, entry)) return false;
  const bool big = ReadNumber(bytes, 2, 2) == 43;
  WriteNumber(bytes, entry.valueField, big ? 8 : 4, value);
  return fixture::WriteFileBytes(path, bytes);
}

}  // namespace pagecheck
