// Lossless copy of one TIFF page: a fixed list of tags, then the stored strips or tiles as is.
#include "core/copy_tiff_directory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "core/copy_decoded_page.h"
#include "core/log.h"
#include "core/page_metadata.h"
#include "core/quiet_tiff.h"
#include "core/tiff_handle.h"
#include "core/tiff_handlers.h"

namespace {

// How a tag's value is read with TIFFGetField and handed to TIFFSetField (libtiff 4 forms).
enum class TagForm {
  kUint32,            // uint32_t
  kUint16,            // uint16_t (passed on promoted to int, as varargs do)
  kFloat,             // float read, handed on widened to double
  kText,              // char*
  kJpegTables,        // uint32_t count + pointer to the table bytes
  kExtraSamples,      // uint16_t count + pointer to that many uint16_t
  kColorMap,          // three pointers to uint16_t arrays: red, green, blue
  kPageNumber,        // two uint16_t: page number, number of pages
  kUint16Pair,        // two uint16_t
  kFloatArray,        // a pointer to the tag's fixed number of floats
  kDouble,            // double
  kCountedBytes,      // uint32_t count + pointer to that many bytes
  kTransferFunction,  // one pointer per colour channel (one or three) to 2^bits uint16_t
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
    // What a reader needs besides the rows above to turn the stored samples into the page's
    // pixels and colours; they come after BitsPerSample, SamplesPerPixel, Compression,
    // PhotometricInterpretation and ExtraSamples, which their values depend on.
    {TIFFTAG_YCBCRSUBSAMPLING, TagForm::kUint16Pair},
    {TIFFTAG_YCBCRPOSITIONING, TagForm::kUint16},
    {TIFFTAG_YCBCRCOEFFICIENTS, TagForm::kFloatArray},
    {TIFFTAG_REFERENCEBLACKWHITE, TagForm::kFloatArray},
    {TIFFTAG_WHITEPOINT, TagForm::kFloatArray},
    {TIFFTAG_PRIMARYCHROMATICITIES, TagForm::kFloatArray},
    {TIFFTAG_TRANSFERFUNCTION, TagForm::kTransferFunction},
    {TIFFTAG_SMINSAMPLEVALUE, TagForm::kDouble},
    {TIFFTAG_SMAXSAMPLEVALUE, TagForm::kDouble},
    {TIFFTAG_INKSET, TagForm::kUint16},
    {TIFFTAG_NUMBEROFINKS, TagForm::kUint16},
    {TIFFTAG_DOTRANGE, TagForm::kUint16Pair},
    {TIFFTAG_ICCPROFILE, TagForm::kCountedBytes},
};
static_assert(sizeof kTagTable / sizeof kTagTable[0] == 59,
              "46 rows of page layout, description and fax tags, 13 of colour decoding");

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
      if (!TIFFGetField(source, row.tag, &value)) break;
      // A page that libtiff only decodes is written decoded (CopyDecodedPage): its destination
      // never takes a scheme libtiff cannot write, whose state would outlive the switch.
      if (row.tag == TIFFTAG_COMPRESSION && value == COMPRESSION_OJPEG) value = COMPRESSION_NONE;
      TIFFSetField(destination, row.tag, value);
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
    case TagForm::kPageNumber:
    case TagForm::kUint16Pair: {
      uint16_t first = 0;
      uint16_t second = 0;
      if (TIFFGetField(source, row.tag, &first, &second)) {
        TIFFSetField(destination, row.tag, first, second);
      }
      break;
    }
    case TagForm::kFloatArray: {
      // The count is fixed by the tag (2, 3 or 6), so libtiff knows it on both sides.
      float* values = nullptr;
      if (TIFFGetField(source, row.tag, &values) && values != nullptr) {
        TIFFSetField(destination, row.tag, values);
      }
      break;
    }
    case TagForm::kDouble: {
      double value = 0;
      if (TIFFGetField(source, row.tag, &value)) TIFFSetField(destination, row.tag, value);
      break;
    }
    case TagForm::kCountedBytes: {
      uint32_t count = 0;
      void* bytes = nullptr;
      if (TIFFGetField(source, row.tag, &count, &bytes) && count != 0 && bytes != nullptr) {
        TIFFSetField(destination, row.tag, count, bytes);
      }
      break;
    }
    case TagForm::kTransferFunction: {
      // libtiff fills one pointer for a single colour channel and three otherwise, and reads
      // as many back, by the samples per pixel and extra samples already copied.
      uint16_t* channels[3] = {nullptr, nullptr, nullptr};
      if (TIFFGetField(source, row.tag, &channels[0], &channels[1], &channels[2]) &&
          channels[0] != nullptr) {
        TIFFSetField(destination, row.tag, channels[0], channels[1] ? channels[1] : channels[0],
                     channels[2] ? channels[2] : channels[0]);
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

// The copy's buffer could not be had: reported through libtiff's error handler, so that the
// run says why it failed.
int NoBuffer(TIFF* source, tmsize_t size) {
  TIFFErrorExt(TIFFClientdata(source), TIFFFileName(source),
               "Out of memory for a copy buffer of %" PRId64 " bytes", static_cast<int64_t>(size));
  return 0;
}

// A stored size of no bytes at all, or of more than the file holds, comes from a damaged
// directory; the copy stops there with the reason (libtiff's raw read refuses the first
// without a word). Returns 0, the copy's failure.
int DamagedByteCount(TIFF* source, bool tiled, uint32_t index, uint64_t stored) {
  const char* kind = tiled ? "Tile" : "Strip";
  if (stored == 0) {
    TIFFErrorExt(TIFFClientdata(source), TIFFFileName(source), "%s %" PRIu32 " has no stored bytes",
                 kind, index);
  } else {
    TIFFErrorExt(TIFFClientdata(source), TIFFFileName(source),
                 "%s %" PRIu32 " is stored as %" PRIu64 " bytes, more than the file's %" PRIu64,
                 kind, index, stored, LargestPlausibleByteCount(source));
  }
  return 0;
}

// A raw read or write that libtiff failed without a message still gets one, so that the run
// says why it failed. Returns 0, the copy's failure.
int ChunkFailed(TIFF* tif, uint64_t errorsBefore, bool tiled, uint32_t index, const char* what) {
  if (TiffErrorsReported() == errorsBefore) {
    TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif), "%s %" PRIu32 " could not be %s",
                 tiled ? "Tile" : "Strip", index, what);
  }
  return 0;
}

// Samples wider than 8 bits are stored in the byte order of their file (except inside a JPEG
// stream, which has its own), and a reader swaps them by the order its file declares; moved
// unchanged into a file of the other order they would decode as other values. Such a copy is
// refused and reported through libtiff's error handler. Samples of 8 bits or fewer read the
// same in either order.
bool ByteOrderAllowsRawCopy(TIFF* source, TIFF* destination) {
  const bool bigEndian = TIFFIsBigEndian(source) != 0;
  if (bigEndian == (TIFFIsBigEndian(destination) != 0)) return true;
  uint16_t bits = 1;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(source, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(source, TIFFTAG_COMPRESSION, &compression);
  if (bits <= 8 || compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG) {
    return true;
  }
  TIFFErrorExt(TIFFClientdata(destination), TIFFFileName(destination),
               "Cannot copy a page of %u-bit %s samples into a %s file unchanged",
               static_cast<unsigned>(bits), bigEndian ? "big-endian" : "little-endian",
               bigEndian ? "little-endian" : "big-endian");
  return false;
}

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
  if (!buffer) return NoBuffer(source, bufferSize);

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
    if (stored == 0 || stored > largestPlausible) return DamagedByteCount(source, tiled, i, stored);
    if (stored > static_cast<uint64_t>(bufferSize)) {
      const tmsize_t grownSize = static_cast<tmsize_t>(stored);
      void* grown = _TIFFrealloc(buffer.get(), grownSize);
      if (grown == nullptr) return NoBuffer(source, grownSize);  // the old one is released
      (void)buffer.release();                                    // the reallocation has freed it
      buffer.reset(grown);
      bufferSize = grownSize;
    }
    const tmsize_t size = static_cast<tmsize_t>(stored);
    const uint64_t errorsBefore = TiffErrorsReported();
    // The size written is the stored count, whatever the read gave back.
    const tmsize_t read = tiled ? TIFFReadRawTile(source, i, buffer.get(), size)
                                : TIFFReadRawStrip(source, i, buffer.get(), size);
    if (read < 0) return ChunkFailed(source, errorsBefore, tiled, i, "read");
    const tmsize_t written = tiled ? TIFFWriteRawTile(destination, i, buffer.get(), size)
                                   : TIFFWriteRawStrip(destination, i, buffer.get(), size);
    if (written < 0) return ChunkFailed(destination, errorsBefore, tiled, i, "written");
  }
  return 1;
}

}  // namespace

int CopyTiffDirectory(TIFF* source, TIFF* destination) {
  if (!ByteOrderAllowsRawCopy(source, destination)) return 0;
  return CopyTiffDirectoryWith(source, destination, ReadPageMetadata(source));
}

int CopyTiffDirectoryWith(TIFF* source, TIFF* destination, const PageMetadata& metadata) {
  if (!ByteOrderAllowsRawCopy(source, destination)) return 0;
  // The EXIF and GPS directories go first: libtiff writes them while no page tag is set.
  const MetadataDirectories directories = WriteMetadataDirectories(destination, metadata);
  CopyTags(source, destination);
  SetMetadataTags(destination, metadata, directories);
  if (HasNoRawData(source)) return CopyDecodedPage(source, destination);
  return CopyRawData(source, destination);
}

std::string WithPageMetadata(std::string page, PageMetadata metadata) {
  if (metadata.Empty()) return page;
  MemoryTiffFile encoded(std::move(page));
  MemoryTiffFile rewritten;
  QuietMessages readMessages;
  QuietMessages writeMessages;
  bool done = false;
  {
    TiffHandle source = encoded.Open("page", "r", &readMessages);
    TiffHandle destination(nullptr, &TIFFClose);
    if (source) {
      destination =
          rewritten.Open("page", ModeInByteOrderOf('w', source.get()).c_str(), &writeMessages);
    }
    if (destination) {
      uint32_t width = 0;
      uint32_t height = 0;
      TIFFGetField(source.get(), TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(source.get(), TIFFTAG_IMAGELENGTH, &height);
      RestateForNewPixels(&metadata, width, height);
      done = CopyTiffDirectoryWith(source.get(), destination.get(), metadata) != 0;
    }
    if (done) {
      destination.reset();  // writes the page's directory
    } else {
      CloseTiffWithoutWriting(destination);
    }
  }
  done = done && !readMessages.failed && !writeMessages.failed;
  if (!done) {
    const std::string& reason =
        readMessages.failed ? readMessages.firstError : writeMessages.firstError;
    LogLine("Metadata left behind: the page could not be rewritten with it; ", reason);
    return encoded.TakeBytes();
  }
  return rewritten.TakeBytes();
}
