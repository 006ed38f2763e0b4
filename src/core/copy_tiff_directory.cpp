// Lossless copy of one TIFF page: a fixed list of tags, then the stored strips or tiles as is.
#include "core/copy_tiff_directory.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/log.h"

namespace {

// How a tag's value is read with TIFFGetField and handed to TIFFSetField (libtiff 4 forms).
enum class TagForm {
  kUint32,        // uint32_t
  kUint16,        // uint16_t (passed on promoted to int, as varargs do)
  kFloat,         // float read, handed on widened to double
  kText,          // char*
  kJpegTables,    // uint32_t count + pointer to the table bytes
  kExtraSamples,  // uint16_t count + pointer to that many uint16_t
  kColorMap,      // three pointers to uint16_t arrays: red, green, blue
  kPageNumber,    // two uint16_t: page number, number of pages
};

struct TagRow {
  ttag_t tag;
  TagForm form;
};

// The order is the order of the calls: tile dimensions before image dimensions, and
// Compression before every tag that belongs to a compression scheme.
constexpr TagRow kTagTable[] = {
    {TIFFTAG_SUBFILETYPE, TagForm::kUint32},
    {TIFFTAG_TILEWIDTH, TagForm::kUint32},
    {TIFFTAG_TILELENGTH, TagForm::kUint32},
    {TIFFTAG_IMAGEWIDTH, TagForm::kUint32},
    {TIFFTAG_IMAGELENGTH, TagForm::kUint32},
    {TIFFTAG_BITSPERSAMPLE, TagForm::kUint16},
    {TIFFTAG_SAMPLESPERPIXEL, TagForm::kUint16},
    {TIFFTAG_COMPRESSION, TagForm::kUint16},
    {TIFFTAG_JPEGTABLES, TagForm::kJpegTables},
    {TIFFTAG_PHOTOMETRIC, TagForm::kUint16},
    {TIFFTAG_PREDICTOR, TagForm::kUint16},
    {TIFFTAG_THRESHHOLDING, TagForm::kUint16},
    {TIFFTAG_FILLORDER, TagForm::kUint16},
    {TIFFTAG_ORIENTATION, TagForm::kUint16},
    {TIFFTAG_MINSAMPLEVALUE, TagForm::kUint16},
    {TIFFTAG_MAXSAMPLEVALUE, TagForm::kUint16},
    {TIFFTAG_XRESOLUTION, TagForm::kFloat},
    {TIFFTAG_YRESOLUTION, TagForm::kFloat},
    {TIFFTAG_GROUP3OPTIONS, TagForm::kUint32},
    {TIFFTAG_GROUP4OPTIONS, TagForm::kUint32},
    {TIFFTAG_RESOLUTIONUNIT, TagForm::kUint16},
    {TIFFTAG_PLANARCONFIG, TagForm::kUint16},
    {TIFFTAG_ROWSPERSTRIP, TagForm::kUint32},
    {TIFFTAG_XPOSITION, TagForm::kFloat},
    {TIFFTAG_YPOSITION, TagForm::kFloat},
    {TIFFTAG_IMAGEDEPTH, TagForm::kUint32},
    {TIFFTAG_TILEDEPTH, TagForm::kUint32},
    {TIFFTAG_SAMPLEFORMAT, TagForm::kUint16},
    {TIFFTAG_EXTRASAMPLES, TagForm::kExtraSamples},
    {TIFFTAG_COLORMAP, TagForm::kColorMap},
    {TIFFTAG_PAGENUMBER, TagForm::kPageNumber},
    {TIFFTAG_ARTIST, TagForm::kText},
    {TIFFTAG_IMAGEDESCRIPTION, TagForm::kText},
    {TIFFTAG_MAKE, TagForm::kText},
    {TIFFTAG_MODEL, TagForm::kText},
    {TIFFTAG_SOFTWARE, TagForm::kText},
    {TIFFTAG_DATETIME, TagForm::kText},
    {TIFFTAG_HOSTCOMPUTER, TagForm::kText},
    {TIFFTAG_PAGENAME, TagForm::kText},
    {TIFFTAG_DOCUMENTNAME, TagForm::kText},
    {TIFFTAG_BADFAXLINES, TagForm::kUint32},
    {TIFFTAG_CLEANFAXDATA, TagForm::kUint16},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, TagForm::kUint32},
    {TIFFTAG_FAXRECVPARAMS, TagForm::kUint32},
    {TIFFTAG_FAXRECVTIME, TagForm::kUint32},
    {TIFFTAG_FAXSUBADDRESS, TagForm::kText},
};
static_assert(sizeof kTagTable / sizeof kTagTable[0] == 46, "the tag table has 46 rows");

// Copies one row when the source has the tag; a missing tag or a rejected value is passed over
// (libtiff reports a rejection through its handlers). nCompression is the source's
// Compression as read by the earlier row, 0 when it was not read.
void CopyTag(TIFF* source, TIFF* destination, const TagRow& row, uint16_t nCompression) {
  switch (row.form) {
    case TagForm::kUint32: {
      uint32_t value = 0;
      if (TIFFGetField(source, row.tag, &value)) TIFFSetField(destination, row.tag, value);
      break;
    }
    case TagForm::kUint16: {
      uint16_t value = 0;
      if (TIFFGetField(source, row.tag, &value)) TIFFSetField(destination, row.tag, value);
      break;
    }
    case TagForm::kFloat: {
      float value = 0;
      if (TIFFGetField(source, row.tag, &value)) {
        TIFFSetField(destination, row.tag, static_cast<double>(value));
      }
      break;
    }
    case TagForm::kText: {
      char* text = nullptr;
      if (TIFFGetField(source, row.tag, &text)) TIFFSetField(destination, row.tag, text);
      break;
    }
    case TagForm::kJpegTables: {
      // Only new-style JPEG has tables that belong with the raw strips; an empty table would be
      // refused by the setter anyway.
      if (nCompression != COMPRESSION_JPEG) break;
      uint32_t count = 0;
      void* tables = nullptr;
      if (TIFFGetField(source, row.tag, &count, &tables) && count != 0 && tables != nullptr) {
        TIFFSetField(destination, row.tag, count, tables);
      }
      break;
    }
    case TagForm::kExtraSamples: {
      uint16_t count = 0;
      const uint16_t* values = nullptr;
      if (TIFFGetField(source, row.tag, &count, &values)) {
        TIFFSetField(destination, row.tag, count, values);
      }
      break;
    }
    case TagForm::kColorMap: {
      uint16_t* red = nullptr;
      uint16_t* green = nullptr;
      uint16_t* blue = nullptr;
      if (TIFFGetField(source, row.tag, &red, &green, &blue)) {
        TIFFSetField(destination, row.tag, red, green, blue);
      }
      break;
    }
    case TagForm::kPageNumber: {
      uint16_t page = 0;
      uint16_t pages = 0;
      if (TIFFGetField(source, row.tag, &page, &pages)) {
        TIFFSetField(destination, row.tag, page, pages);
      }
      break;
    }
  }
}

void CopyTags(TIFF* source, TIFF* destination) {
  uint16_t nCompression = 0;
  for (const TagRow& row : kTagTable) {
    if (row.tag == TIFFTAG_COMPRESSION && !TIFFGetField(source, row.tag, &nCompression)) {
      nCompression = 0;
    }
    CopyTag(source, destination, row, nCompression);
  }
}

// The largest stored size a strip or tile of the source can have: the whole file, and never
// more than the library's signed size type. A larger count comes from a damaged or hostile
// directory and must not turn into an allocation of that size.
uint64_t LargestPlausibleByteCount(TIFF* source) {
  const uint64_t fileSize = TIFFGetSizeProc(source)(TIFFClientdata(source));
  return std::min(fileSize, static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()));
}

using TiffBuffer = std::unique_ptr<void, void (*)(void*)>;

// Moves every strip or tile of the source's current directory, as stored, into the
// destination's current directory. One buffer serves all of them: it starts at the decoded
// strip (tile) size, or the file's size when that is smaller, and grows to exactly a larger
// stored size, never shrinking.
int CopyRawData(TIFF* source, TIFF* destination) {
  const bool tiled = TIFFIsTiled(source) != 0;
  tmsize_t bufferSize = tiled ? TIFFTileSize(source) : TIFFStripSize(source);
  // No stored strip is larger than the file, while the decoded size comes from the directory
  // alone and a hostile one claims terabytes: the buffer starts at most at the file's size.
  const uint64_t largestPlausible = LargestPlausibleByteCount(source);
  if (bufferSize > 0 && static_cast<uint64_t>(bufferSize) > largestPlausible) {
    bufferSize = static_cast<tmsize_t>(largestPlausible);
  }
  TiffBuffer buffer(_TIFFmalloc(bufferSize), &_TIFFfree);
  if (!buffer) return 0;

  const uint32_t count = tiled ? TIFFNumberOfTiles(source) : TIFFNumberOfStrips(source);
  uint64_t* byteCounts = nullptr;
  if (!TIFFGetField(source, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                    &byteCounts) ||
      (byteCounts == nullptr && count != 0)) {
    LogToStderr(tiled ? "tiffsplit: tile byte counts are missing\n"
                      : "tiffsplit: strip byte counts are missing\n");
    return 0;
  }

  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t stored = byteCounts[i];
    if (stored > largestPlausible) return 0;
    if (stored > static_cast<uint64_t>(bufferSize)) {
      const tmsize_t grownSize = static_cast<tmsize_t>(stored);
      void* grown = _TIFFrealloc(buffer.get(), grownSize);
      if (grown == nullptr) return 0;  // the old buffer is still owned and released
      buffer.release();
      buffer.reset(grown);
      bufferSize = grownSize;
    }
    const tmsize_t size = static_cast<tmsize_t>(stored);
    // The size written is the stored count, whatever the read gave back.
    const tmsize_t read = tiled ? TIFFReadRawTile(source, i, buffer.get(), size)
                                : TIFFReadRawStrip(source, i, buffer.get(), size);
    if (read < 0) return 0;
    const tmsize_t written = tiled ? TIFFWriteRawTile(destination, i, buffer.get(), size)
                                   : TIFFWriteRawStrip(destination, i, buffer.get(), size);
    if (written < 0) return 0;
  }
  return 1;
}

}  // namespace

int CopyTiffDirectory(TIFF* source, TIFF* destination) {
  CopyTags(source, destination);
  return CopyRawData(source, destination);
}
