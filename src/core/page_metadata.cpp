// What describes a page besides its pixels: read from one directory, written into another.
#include "core/page_metadata.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/log.h"
#include "core/quiet_tiff.h"

namespace {

// The descriptive texts, in the order they are written.
constexpr uint32_t kTextTags[] = {TIFFTAG_IMAGEDESCRIPTION,
                                  TIFFTAG_DOCUMENTNAME,
                                  TIFFTAG_PAGENAME,
                                  TIFFTAG_MAKE,
                                  TIFFTAG_MODEL,
                                  TIFFTAG_SOFTWARE,
                                  TIFFTAG_DATETIME,
                                  TIFFTAG_ARTIST,
                                  TIFFTAG_HOSTCOMPUTER,
                                  TIFFTAG_COPYRIGHT};

// The blocks carried whole: XMP (700), IPTC (33723), Photoshop resources (34377).
constexpr uint32_t kBlockTags[] = {TIFFTAG_XMLPACKET, TIFFTAG_RICHTIFFIPTC, TIFFTAG_PHOTOSHOP};

// EXIF entries that describe pixels or an encoding the page no longer has.
constexpr uint32_t kExifColorSpace = 40961;
constexpr uint32_t kExifPixelXDimension = 40962;
constexpr uint32_t kExifPixelYDimension = 40963;
constexpr uint32_t kExifCompressedBitsPerPixel = 37122;
// Points at a further directory of the old file, which is not carried.
constexpr uint32_t kExifInteroperabilityIfd = 40965;

const char* BlockName(uint32_t tag) {
  switch (tag) {
    case TIFFTAG_XMLPACKET:
      return "XMP packet";
    case TIFFTAG_RICHTIFFIPTC:
      return "IPTC block";
    default:
      break;
  }
  return "Photoshop resources";
}

bool IsFloating(TIFFDataType type) {
  return type == TIFF_FLOAT || type == TIFF_DOUBLE || type == TIFF_RATIONAL ||
         type == TIFF_SRATIONAL;
}

// Copies count elements of elementSize bytes from data; false for a null pointer with elements.
bool Take(const void* data, uint32_t count, MetadataValue* value) {
  const size_t size = static_cast<size_t>(count) * static_cast<size_t>(value->elementSize);
  if (size != 0 && data == nullptr) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  value->count = count;
  value->bytes.assign(bytes, bytes + size);
  return true;
}

void SetMetadataValue(TIFF* tif, const MetadataValue& value) {
  // Only a tag the directory's fields know is set: libtiff refuses any other as an error.
  if (TIFFFindField(tif, value.tag, TIFF_ANY) == nullptr) return;
  void* data = const_cast<unsigned char*>(value.bytes.data());
  switch (value.form) {
    case MetadataValue::Form::kText:
      TIFFSetField(tif, value.tag, static_cast<const char*>(data));
      break;
    case MetadataValue::Form::kCounted:
      if (value.countSize == 2) {
        TIFFSetField(tif, value.tag, static_cast<int>(value.count), data);
      } else {
        TIFFSetField(tif, value.tag, value.count, data);
      }
      break;
    case MetadataValue::Form::kFixed:
      TIFFSetField(tif, value.tag, data);
      break;
    case MetadataValue::Form::kScalar: {
      if (value.floating) {
        double number = 0;
        if (value.elementSize == 4) {
          float single = 0;
          std::memcpy(&single, data, 4);
          number = single;
        } else {
          std::memcpy(&number, data, 8);
        }
        TIFFSetField(tif, value.tag, number);
      } else if (value.elementSize == 8) {
        uint64_t number = 0;
        std::memcpy(&number, data, 8);
        TIFFSetField(tif, value.tag, number);
      } else if (value.elementSize == 4) {
        uint32_t number = 0;
        std::memcpy(&number, data, 4);
        TIFFSetField(tif, value.tag, number);
      } else if (value.elementSize == 2) {
        uint16_t number = 0;
        std::memcpy(&number, data, 2);
        TIFFSetField(tif, value.tag, static_cast<int>(number));
      } else {
        TIFFSetField(tif, value.tag, static_cast<int>(value.bytes[0]));
      }
      break;
    }
  }
}

// Every entry of tif's current (EXIF or GPS) directory that the directory's fields know and
// that is carried; entries libtiff does not know are left behind with the file they came from.
std::vector<MetadataValue> ReadDirectoryEntries(TIFF* tif) {
  std::vector<MetadataValue> entries;
  const int count = TIFFGetTagListCount(tif);
  for (int i = 0; i < count; ++i) {
    const uint32_t tag = TIFFGetTagListEntry(tif, i);
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
    if (field == nullptr || TIFFFieldIsAnonymous(field) || tag == kExifInteroperabilityIfd) {
      continue;
    }
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type == TIFF_IFD || type == TIFF_IFD8) continue;
    MetadataValue value;
    if (GetMetadataValue(tif, tag, &value)) entries.push_back(std::move(value));
  }
  return entries;
}

// A text of an anonymous or ordinary field: the bytes up to the first zero.
bool TextOf(const MetadataValue& value, std::string* text) {
  if (value.elementSize != 1) return false;
  const auto* begin = reinterpret_cast<const char*>(value.bytes.data());
  *text = std::string(begin, strnlen(begin, value.bytes.size()));
  return true;
}

MetadataValue TextValue(uint32_t tag, const std::string& text) {
  MetadataValue value;
  value.tag = tag;
  value.form = MetadataValue::Form::kText;
  value.elementSize = 1;
  value.count = static_cast<uint32_t>(text.size() + 1);
  value.bytes.assign(text.begin(), text.end());
  value.bytes.push_back(0);
  return value;
}

// The first element of a value as an offset (an IFD pointer read as an anonymous field).
uint64_t OffsetOf(const MetadataValue& value) {
  if (value.bytes.empty()) return 0;
  if (value.elementSize == 8) {
    uint64_t offset = 0;
    std::memcpy(&offset, value.bytes.data(), 8);
    return offset;
  }
  if (value.elementSize == 4) {
    uint32_t offset = 0;
    std::memcpy(&offset, value.bytes.data(), 4);
    return offset;
  }
  return 0;
}

// Reads the EXIF (exif true) or GPS directory at offset through reader into *entries; an
// unreadable one is left behind with one log line.
void ReadSubDirectory(TIFF* reader, const QuietMessages& messages, bool exif, uint64_t offset,
                      std::vector<MetadataValue>* entries) {
  if (offset == 0) return;
  const bool read =
      exif ? TIFFReadEXIFDirectory(reader, offset) != 0 : TIFFReadGPSDirectory(reader, offset) != 0;
  if (!read || messages.failed) {
    LogLine("Metadata left behind: the ", exif ? "EXIF" : "GPS", " directory could not be read; ",
            messages.failed ? messages.firstError : std::string("no entries"));
    return;
  }
  *entries = ReadDirectoryEntries(reader);
}

bool HasText(const PageMetadata& metadata, uint32_t tag) {
  return std::any_of(metadata.main.begin(), metadata.main.end(),
                     [tag](const MetadataValue& value) { return value.tag == tag; });
}

}  // namespace

bool GetMetadataValue(TIFF* tif, uint32_t tag, MetadataValue* value) {
  const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
  if (field == nullptr) return false;
  value->tag = tag;
  value->elementSize = TIFFFieldSetGetSize(field);
  value->floating = IsFloating(TIFFFieldDataType(field));
  if (value->elementSize <= 0 || value->elementSize > 8) return false;
  if (TIFFFieldPassCount(field)) {
    value->form = MetadataValue::Form::kCounted;
    value->countSize = TIFFFieldSetGetCountSize(field);
    void* data = nullptr;
    if (value->countSize == 2) {
      uint16_t count = 0;
      return TIFFGetField(tif, tag, &count, &data) && Take(data, count, value);
    }
    uint32_t count = 0;
    return TIFFGetField(tif, tag, &count, &data) && Take(data, count, value);
  }
  if (TIFFFieldDataType(field) == TIFF_ASCII) {
    char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || text == nullptr) return false;
    *value = TextValue(tag, text);
    return true;
  }
  const int readCount = TIFFFieldReadCount(field);
  if (readCount == 1) {
    alignas(8) unsigned char number[8] = {};
    if (!TIFFGetField(tif, tag, number)) return false;
    value->form = MetadataValue::Form::kScalar;
    return Take(number, 1, value);
  }
  if (readCount > 1) {
    void* data = nullptr;
    value->form = MetadataValue::Form::kFixed;
    return TIFFGetField(tif, tag, &data) && Take(data, static_cast<uint32_t>(readCount), value);
  }
  return false;
}

PageMetadata ReadPageMetadata(TIFF* source) {
  PageMetadata metadata;
  for (const uint32_t tag : kTextTags) {
    MetadataValue value;
    if (GetMetadataValue(source, tag, &value)) metadata.main.push_back(std::move(value));
  }
  for (const uint32_t tag : kBlockTags) {
    MetadataValue value;
    if (!GetMetadataValue(source, tag, &value)) continue;
    if (value.bytes.size() > kLargestMetadataBlock) {
      LogLine("Metadata left behind: the ", BlockName(tag), " of ", value.bytes.size(),
              " bytes is larger than ", kLargestMetadataBlock);
      continue;
    }
    metadata.main.push_back(std::move(value));
  }
  uint64_t exifOffset = 0;
  uint64_t gpsOffset = 0;
  if (!TIFFGetField(source, TIFFTAG_EXIFIFD, &exifOffset)) exifOffset = 0;
  if (!TIFFGetField(source, TIFFTAG_GPSIFD, &gpsOffset)) gpsOffset = 0;
  if (exifOffset == 0 && gpsOffset == 0) return metadata;
  QuietMessages messages;
  TiffHandle reader = OpenSecondReader(source, &messages);
  if (!reader) {
    LogLine("Metadata left behind: the EXIF directory could not be read; ", messages.firstError);
    return metadata;
  }
  ReadSubDirectory(reader.get(), messages, true, exifOffset, &metadata.exif);
  messages = QuietMessages();
  ReadSubDirectory(reader.get(), messages, false, gpsOffset, &metadata.gps);
  return metadata;
}

void ReadExifBlockMetadata(const std::string& block, PageMetadata* metadata) {
  static const char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  std::string tiff = block;
  if (tiff.compare(0, sizeof kExifHeader, kExifHeader, sizeof kExifHeader) == 0) {
    tiff.erase(0, sizeof kExifHeader);
  }
  // The first directory's offset, from the classic header: the handle reads the header only,
  // since that directory has no picture libtiff would accept as a page.
  const bool little = tiff.compare(0, 2, "II") == 0;
  uint64_t first = 0;
  if (tiff.size() >= 8 && (little || tiff.compare(0, 2, "MM") == 0)) {
    for (int i = 0; i < 4; ++i) {
      const auto byte =
          static_cast<unsigned char>(tiff[static_cast<size_t>(little ? 7 - i : 4 + i)]);
      first = (first << 8) | byte;
    }
  }
  MemoryTiffFile file(std::move(tiff));
  QuietMessages messages;
  TiffHandle reader =
      first != 0 ? file.Open("EXIF", "rh", &messages) : TiffHandle(nullptr, &TIFFClose);
  // The first directory is read with the EXIF directory's fields: its texts and the two
  // directory pointers come out as fields of their own kind, read by number.
  if (!reader || !TIFFReadEXIFDirectory(reader.get(), first) || messages.failed) {
    LogLine("Metadata left behind: the EXIF directory could not be read; ",
            messages.failed ? messages.firstError : std::string("not a TIFF structure"));
    return;
  }
  for (const uint32_t tag : kTextTags) {
    MetadataValue value;
    std::string text;
    if (HasText(*metadata, tag) || !GetMetadataValue(reader.get(), tag, &value) ||
        !TextOf(value, &text) || text.empty()) {
      continue;
    }
    metadata->main.push_back(TextValue(tag, text));
  }
  MetadataValue pointer;
  const uint64_t exifOffset =
      GetMetadataValue(reader.get(), TIFFTAG_EXIFIFD, &pointer) ? OffsetOf(pointer) : 0;
  const uint64_t gpsOffset =
      GetMetadataValue(reader.get(), TIFFTAG_GPSIFD, &pointer) ? OffsetOf(pointer) : 0;
  ReadSubDirectory(reader.get(), messages, true, exifOffset, &metadata->exif);
  messages = QuietMessages();
  ReadSubDirectory(reader.get(), messages, false, gpsOffset, &metadata->gps);
}

bool MakeMainBlock(uint32_t tag, const std::string& bytes, MetadataValue* value) {
  // The main directory's fields, as a handle on an empty file has them.
  MemoryTiffFile file;
  QuietMessages messages;
  TiffHandle probe = file.Open("probe", "w", &messages);
  if (!probe) return false;
  const TIFFField* field = TIFFFindField(probe.get(), tag, TIFF_ANY);
  const bool known = field != nullptr;
  if (known && TIFFFieldDataType(field) == TIFF_ASCII && !TIFFFieldPassCount(field)) {
    *value = TextValue(tag, bytes);
  } else if (known && TIFFFieldPassCount(field)) {
    value->tag = tag;
    value->form = MetadataValue::Form::kCounted;
    value->elementSize = TIFFFieldSetGetSize(field);
    value->countSize = TIFFFieldSetGetCountSize(field);
    value->floating = false;
    if (value->elementSize <= 0) return false;
    const size_t size = static_cast<size_t>(value->elementSize);
    value->count = static_cast<uint32_t>((bytes.size() + size - 1) / size);
    value->bytes.assign(value->count * size, 0);
    std::copy(bytes.begin(), bytes.end(), value->bytes.begin());
  }
  CloseTiffWithoutWriting(probe);
  return known && !value->bytes.empty();
}

namespace {

// Calls take(number, whole resource, its data) for every resource of a series of "8BIM"
// blocks; false when the bytes are not such a series.
template <typename Take>
bool ForEachPhotoshopResource(const std::string& bytes, Take take) {
  auto number = [&bytes](size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  size_t at = 0;
  while (at < bytes.size()) {
    // "8BIM", a 16-bit number, a name of one length byte and its text (padded to an even
    // length), a 32-bit size and the data (padded to an even length); big-endian.
    if (bytes.size() - at < 8 || bytes.compare(at, 4, "8BIM") != 0) return false;
    const uint16_t id = static_cast<uint16_t>(number(at + 4, 2));
    size_t next = at + 6;
    const size_t nameLength = static_cast<unsigned char>(bytes[next]);
    next += (nameLength + 2) & ~static_cast<size_t>(1);
    if (next > bytes.size() || bytes.size() - next < 4) return false;
    const size_t size = number(next, 4);
    next += 4;
    if (size > bytes.size() - next) return false;
    const size_t dataAt = next;
    next = std::min(next + size + (size & 1), bytes.size());
    take(id, bytes.substr(at, next - at), bytes.substr(dataAt, size));
    at = next;
  }
  return true;
}

}  // namespace

std::string PhotoshopResourcesWithout(const std::string& bytes,
                                      std::initializer_list<uint16_t> dropped) {
  std::string kept;
  const bool series = ForEachPhotoshopResource(
      bytes, [&](uint16_t id, const std::string& whole, const std::string&) {
        if (std::find(dropped.begin(), dropped.end(), id) == dropped.end()) kept += whole;
      });
  return series ? kept : bytes;
}

std::string PhotoshopResource(const std::string& bytes, uint16_t wanted) {
  std::string found;
  ForEachPhotoshopResource(bytes, [&](uint16_t id, const std::string&, const std::string& data) {
    if (id == wanted && found.empty()) found = data;
  });
  return found;
}

void RestateForNewPixels(PageMetadata* metadata, uint32_t width, uint32_t height) {
  for (auto value = metadata->main.begin(); value != metadata->main.end();) {
    if (value->tag != TIFFTAG_PHOTOSHOP || value->elementSize != 1) {
      ++value;
      continue;
    }
    const std::string resources = PhotoshopResourcesWithout(
        std::string(value->bytes.begin(), value->bytes.end()),
        {kPhotoshopThumbnail, kPhotoshopOldThumbnail, kPhotoshopResolutionInfo});
    if (resources.empty()) {
      value = metadata->main.erase(value);
      continue;
    }
    value->bytes.assign(resources.begin(), resources.end());
    value->count = static_cast<uint32_t>(resources.size());
    ++value;
  }
  std::vector<MetadataValue>& exif = metadata->exif;
  exif.erase(std::remove_if(exif.begin(), exif.end(),
                            [](const MetadataValue& value) {
                              return value.tag == kExifColorSpace ||
                                     value.tag == TIFFTAG_ORIENTATION ||
                                     value.tag == kExifCompressedBitsPerPixel;
                            }),
             exif.end());
  if (exif.empty()) return;
  // The page's own size, whether or not the old directory stated one (libtiff leaves behind a
  // size stored as a short, which its EXIF fields do not accept).
  exif.erase(std::remove_if(exif.begin(), exif.end(),
                            [](const MetadataValue& value) {
                              return value.tag == kExifPixelXDimension ||
                                     value.tag == kExifPixelYDimension;
                            }),
             exif.end());
  for (const uint32_t tag : {kExifPixelXDimension, kExifPixelYDimension}) {
    MetadataValue value;
    value.tag = tag;
    value.form = MetadataValue::Form::kScalar;
    value.elementSize = 4;
    value.count = 1;
    const uint32_t size = tag == kExifPixelXDimension ? width : height;
    value.bytes.resize(4);
    std::memcpy(value.bytes.data(), &size, 4);
    exif.push_back(std::move(value));
  }
}

MetadataDirectories WriteMetadataDirectories(TIFF* destination, const PageMetadata& metadata) {
  MetadataDirectories directories;
  if (metadata.exif.empty() && metadata.gps.empty()) return directories;
  if (!metadata.exif.empty()) {
    TIFFCreateEXIFDirectory(destination);
    for (const MetadataValue& value : metadata.exif) SetMetadataValue(destination, value);
    if (!TIFFWriteCustomDirectory(destination, &directories.exif)) directories.exif = 0;
  }
  if (!metadata.gps.empty()) {
    TIFFFreeDirectory(destination);  // the EXIF directory's values (see below)
    TIFFCreateGPSDirectory(destination);
    for (const MetadataValue& value : metadata.gps) SetMetadataValue(destination, value);
    if (!TIFFWriteCustomDirectory(destination, &directories.gps)) directories.gps = 0;
  }
  // Back to an empty page directory, as the caller handed it over. Creating a directory clears
  // the custom directory's values without freeing them (libtiff 4.5): they are freed first.
  TIFFFreeDirectory(destination);
  TIFFCreateDirectory(destination);
  return directories;
}

void SetMetadataTags(TIFF* destination, const PageMetadata& metadata,
                     const MetadataDirectories& directories) {
  for (const MetadataValue& value : metadata.main) SetMetadataValue(destination, value);
  if (directories.exif != 0) TIFFSetField(destination, TIFFTAG_EXIFIFD, directories.exif);
  if (directories.gps != 0) TIFFSetField(destination, TIFFTAG_GPSIFD, directories.gps);
}
