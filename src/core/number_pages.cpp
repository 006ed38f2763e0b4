// Page numbers of a TIFF built page by page, written into the entries its pages already have.
#include "core/number_pages.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

namespace {

constexpr uint16_t kNewSubfileType = 254;
constexpr uint16_t kPageNumber = 297;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint32_t kPageBit = 2;  // NewSubfileType: one page of a document of several

// How the file stores numbers and directories.
struct Format {
  bool littleEndian = true;
  bool big = false;  // BigTIFF: 8-byte offsets and counts, 20-byte entries
  size_t CountSize() const { return big ? 8 : 2; }
  size_t EntrySize() const { return big ? 20 : 12; }
  size_t OffsetSize() const { return big ? 8 : 4; }
  size_t ValueAt() const { return big ? 12 : 8; }  // of an entry, where its value is stored
};

uint64_t Get(const uint8_t* bytes, size_t size, bool littleEndian) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = bytes[littleEndian ? size - 1 - i : i];
    value = (value << 8) | byte;
  }
  return value;
}

void Put(uint8_t* bytes, size_t size, uint64_t value, bool littleEndian) {
  for (size_t i = 0; i < size; ++i) {
    bytes[littleEndian ? i : size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Where one page keeps the two entries: the file offsets of their values (0: the page has no
// such entry), and the type of NewSubfileType (short or long).
struct PageEntries {
  uint64_t subfileTypeAt = 0;
  uint16_t subfileTypeType = 0;
  uint64_t pageNumberAt = 0;
};

bool ReadAt(std::fstream& file, uint64_t offset, void* data, size_t size) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(file);
}

bool WriteAt(std::fstream& file, uint64_t offset, const void* data, size_t size) {
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(file);
}

bool ReadFormat(std::fstream& file, Format* format, uint64_t* firstDirectory, std::string* error) {
  uint8_t header[16] = {};
  if (!ReadAt(file, 0, header, 8)) {
    *error = "no TIFF header";
    return false;
  }
  if (header[0] == 'I' && header[1] == 'I') {
    format->littleEndian = true;
  } else if (header[0] == 'M' && header[1] == 'M') {
    format->littleEndian = false;
  } else {
    *error = "no TIFF header";
    return false;
  }
  const uint64_t magic = Get(header + 2, 2, format->littleEndian);
  format->big = magic == 43;
  if (magic != 42 && !format->big) {
    *error = "no TIFF header";
    return false;
  }
  if (format->big && !ReadAt(file, 8, header + 8, 8)) {
    *error = "no BigTIFF header";
    return false;
  }
  *firstDirectory = Get(header + format->OffsetSize(), format->OffsetSize(), format->littleEndian);
  return true;
}

// Reads the directory at offset: the places of its two entries, where it has them, and the
// next directory's offset (0 after the last).
bool ReadDirectory(std::fstream& file, const Format& format, uint64_t offset, PageEntries* entries,
                   uint64_t* next, std::string* error) {
  uint8_t count[8] = {};
  if (!ReadAt(file, offset, count, format.CountSize())) {
    *error = "a directory lies beyond the end of the file";
    return false;
  }
  const uint64_t entryCount = Get(count, format.CountSize(), format.littleEndian);
  if (entryCount > 65535) {
    *error = "a directory of more than 65535 entries";
    return false;
  }
  std::vector<uint8_t> bytes(entryCount * format.EntrySize() + format.OffsetSize());
  if (!ReadAt(file, offset + format.CountSize(), bytes.data(), bytes.size())) {
    *error = "a directory lies beyond the end of the file";
    return false;
  }
  for (uint64_t e = 0; e < entryCount; ++e) {
    const uint8_t* entry = &bytes[e * format.EntrySize()];
    const uint64_t tag = Get(entry, 2, format.littleEndian);
    const uint64_t type = Get(entry + 2, 2, format.littleEndian);
    const uint64_t values = Get(entry + 4, format.big ? 8 : 4, format.littleEndian);
    const uint64_t valueAt =
        offset + format.CountSize() + e * format.EntrySize() + format.ValueAt();
    if (tag == kNewSubfileType && values == 1 && (type == kTypeShort || type == kTypeLong)) {
      entries->subfileTypeAt = valueAt;
      entries->subfileTypeType = static_cast<uint16_t>(type);
    } else if (tag == kPageNumber && values == 2 && type == kTypeShort) {
      entries->pageNumberAt = valueAt;
    }
  }
  *next = Get(&bytes[entryCount * format.EntrySize()], format.OffsetSize(), format.littleEndian);
  return true;
}

// Sets the page bit in the NewSubfileType value stored at entries.subfileTypeAt.
bool MarkAsPage(std::fstream& file, const Format& format, const PageEntries& entries) {
  const size_t size = entries.subfileTypeType == kTypeShort ? 2 : 4;
  uint8_t value[4] = {};
  if (!ReadAt(file, entries.subfileTypeAt, value, size)) return false;
  Put(value, size, Get(value, size, format.littleEndian) | kPageBit, format.littleEndian);
  return WriteAt(file, entries.subfileTypeAt, value, size);
}

}  // namespace

bool NumberPages(const std::string& path, std::string* error) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) {
    *error = "cannot open the file";
    return false;
  }
  Format format;
  uint64_t offset = 0;
  if (!ReadFormat(file, &format, &offset, error)) return false;
  std::vector<PageEntries> pages;
  std::set<uint64_t> seen;
  while (offset != 0) {
    if (!seen.insert(offset).second) {
      *error = "the directories form a loop";
      return false;
    }
    PageEntries entries;
    if (!ReadDirectory(file, format, offset, &entries, &offset, error)) return false;
    pages.push_back(entries);
  }
  // PageNumber holds 16-bit numbers: a document of more pages says 65535.
  const uint64_t count = std::min<uint64_t>(pages.size(), 65535);
  for (size_t k = 0; k < pages.size(); ++k) {
    uint8_t numbers[4] = {};
    Put(numbers, 2, std::min<uint64_t>(k, 65535), format.littleEndian);
    Put(numbers + 2, 2, count, format.littleEndian);
    const PageEntries& entries = pages[k];
    if ((entries.pageNumberAt != 0 &&
         !WriteAt(file, entries.pageNumberAt, numbers, sizeof numbers)) ||
        (entries.subfileTypeAt != 0 && pages.size() > 1 && !MarkAsPage(file, format, entries))) {
      *error = "cannot write the page numbers";
      return false;
    }
  }
  file.flush();
  if (!file) {
    *error = "cannot write the page numbers";
    return false;
  }
  return true;
}
