// Builds damaged and hostile TIFF files byte by byte.
#include "support/hostile_tiff.h"

namespace hostile {
namespace {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

size_t StripCount(const RawPage& page) { return page.strips.size(); }

size_t EntryCount(const RawPage& page) { return page.hasResolution ? 13 : 10; }

size_t DirectorySize(const RawPage& page) { return 2 + 12 * EntryCount(page) + 4; }

// Out-of-line values: resolutions, then strip offsets and byte counts when more than one,
// then BitsPerSample when it does not fit in an entry.
size_t ValuesSize(const RawPage& page) {
  size_t size = page.hasResolution ? 16 : 0;
  if (StripCount(page) > 1) size += 8 * StripCount(page);
  if (page.samplesPerPixel > 2) size += 2 * static_cast<size_t>(page.samplesPerPixel);
  return size;
}

size_t DataSize(const RawPage& page) {
  size_t size = 0;
  for (const std::string& strip : page.strips) size += strip.size();
  return size + size % 2;
}

size_t PageBlockSize(const RawPage& page) {
  return DirectorySize(page) + ValuesSize(page) + DataSize(page);
}

// One directory entry whose value (or the offset of its values) is the 32-bit word given.
void PutEntry(std::string& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t word) {
  Put16(out, tag);
  Put16(out, type);
  Put32(out, count);
  Put32(out, word);
}

void PutShortEntry(std::string& out, uint16_t tag, uint16_t value) {
  PutEntry(out, tag, kShort, 1, value);
}

std::vector<uint32_t> Chosen(const std::vector<uint32_t>& given, std::vector<uint32_t> actual) {
  return given.empty() ? actual : given;
}

void PutPage(std::string& out, const RawPage& page, uint32_t start, uint32_t next) {
  const uint32_t valuesAt = start + static_cast<uint32_t>(DirectorySize(page));
  const uint32_t dataAt = valuesAt + static_cast<uint32_t>(ValuesSize(page));
  const size_t strips = StripCount(page);

  std::vector<uint32_t> offsets, counts;
  uint32_t at = dataAt;
  for (const std::string& strip : page.strips) {
    offsets.push_back(at);
    counts.push_back(static_cast<uint32_t>(strip.size()));
    at += static_cast<uint32_t>(strip.size());
  }
  offsets = Chosen(page.stripOffsets, offsets);
  counts = Chosen(page.stripByteCounts, counts);
  const uint32_t listCount = static_cast<uint32_t>(offsets.size());

  uint32_t valueAt = valuesAt + (page.hasResolution ? 16 : 0);
  const uint32_t offsetsAt = valueAt;
  const uint32_t countsAt = offsetsAt + (strips > 1 ? 4 * static_cast<uint32_t>(strips) : 0);
  const uint32_t bitsAt = countsAt + (strips > 1 ? 4 * static_cast<uint32_t>(strips) : 0);

  Put16(out, static_cast<uint16_t>(EntryCount(page)));
  PutEntry(out, 256, kLong, 1, page.width);
  PutEntry(out, 257, kLong, 1, page.height);
  if (page.samplesPerPixel > 2) {
    PutEntry(out, 258, kShort, page.samplesPerPixel, bitsAt);
  } else {
    const uint32_t bits = page.bitsPerSample;
    PutEntry(out, 258, kShort, page.samplesPerPixel,
             page.samplesPerPixel == 2 ? (bits | bits << 16) : bits);
  }
  PutShortEntry(out, 259, page.compression);
  PutShortEntry(out, 262, page.photometric);
  PutEntry(out, 273, kLong, listCount, strips > 1 ? offsetsAt : (listCount ? offsets[0] : 0));
  PutShortEntry(out, 277, page.samplesPerPixel);
  PutEntry(out, 278, kLong, 1, page.rowsPerStrip != 0 ? page.rowsPerStrip : page.height);
  PutEntry(out, 279, kLong, static_cast<uint32_t>(counts.size()),
           strips > 1 ? countsAt : (counts.empty() ? 0 : counts[0]));
  if (page.hasResolution) {
    PutEntry(out, 282, kRational, 1, valuesAt);
    PutEntry(out, 283, kRational, 1, valuesAt + 8);
  }
  PutShortEntry(out, 284, 1);
  if (page.hasResolution) PutShortEntry(out, 296, page.resolutionUnit);
  Put32(out, next);

  if (page.hasResolution) {
    for (int axis = 0; axis < 2; ++axis) {
      Put32(out, page.resolutionNumerator);
      Put32(out, page.resolutionDenominator);
    }
  }
  if (strips > 1) {
    // The lists hold as many values as there are strips; a shorter override is padded.
    for (size_t i = 0; i < strips; ++i) Put32(out, i < offsets.size() ? offsets[i] : 0);
    for (size_t i = 0; i < strips; ++i) Put32(out, i < counts.size() ? counts[i] : 0);
  }
  if (page.samplesPerPixel > 2) {
    for (uint16_t s = 0; s < page.samplesPerPixel; ++s) Put16(out, page.bitsPerSample);
  }
  size_t data = 0;
  for (const std::string& strip : page.strips) {
    out += strip;
    data += strip.size();
  }
  if (data % 2 != 0) out.push_back('\0');
}

}  // namespace

uint32_t DirectoryOffset(const std::vector<RawPage>& pages, size_t index) {
  size_t offset = 8;
  for (size_t i = 0; i < index && i < pages.size(); ++i) offset += PageBlockSize(pages[i]);
  return static_cast<uint32_t>(offset);
}

std::string BuildTiff(const std::vector<RawPage>& pages) {
  std::string out = "II";
  Put16(out, 42);
  Put32(out, pages.empty() ? 0 : 8);
  for (size_t i = 0; i < pages.size(); ++i) {
    const RawPage& page = pages[i];
    uint32_t next = i + 1 < pages.size() ? DirectoryOffset(pages, i + 1) : 0;
    if (page.nextDirectory >= 0) next = static_cast<uint32_t>(page.nextDirectory);
    PutPage(out, page, DirectoryOffset(pages, i), next);
  }
  return out;
}

RawPage GreyRawPage(uint32_t width, uint32_t height, uint32_t rowsPerStrip) {
  RawPage page;
  page.width = width;
  page.height = height;
  page.rowsPerStrip = rowsPerStrip;
  const uint32_t rows = rowsPerStrip == 0 ? height : rowsPerStrip;
  for (uint32_t y = 0; y < height; y += rows) {
    std::string strip;
    for (uint32_t row = y; row < y + rows && row < height; ++row) {
      for (uint32_t x = 0; x < width; ++x)
        strip.push_back(static_cast<char>((x * 5 + row * 3) & 0xff));
    }
    page.strips.push_back(strip);
  }
  return page;
}

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  cases.push_back({"zero-byte", ""});
  cases.push_back({"header-without-directory", std::string("II*\0\0\0\0\0", 8)});

  {
    std::string bytes = BuildTiff({GreyRawPage(64, 64, 16)});
    bytes.resize(bytes.size() - 1500);  // the last strip and half of the one before
    cases.push_back({"truncated-strips", bytes});
  }
  {
    RawPage page = GreyRawPage(64, 64, 16);
    page.stripByteCounts = {1024, 1024, 0x7fffffffu, 0xffffffffu};
    cases.push_back({"byte-counts-past-end", BuildTiff({page})});
  }
  {
    RawPage page = GreyRawPage(64, 64, 16);
    page.stripOffsets = {0xfffffff0u, 0x7ffffff0u, 8, 8};
    cases.push_back({"strip-offsets-past-end", BuildTiff({page})});
  }
  {
    RawPage page = GreyRawPage(64, 64, 16);
    page.stripByteCounts = {0, 0, 0, 0};
    cases.push_back({"byte-counts-zero", BuildTiff({page})});
  }
  {
    RawPage page = GreyRawPage(16, 16);
    page.nextDirectory = 8;
    cases.push_back({"directory-loop-to-itself", BuildTiff({page})});
  }
  {
    std::vector<RawPage> pages = {GreyRawPage(16, 16), GreyRawPage(16, 16), GreyRawPage(16, 16)};
    pages[2].nextDirectory = DirectoryOffset(pages, 1);
    cases.push_back({"directory-loop-3-to-2", BuildTiff(pages)});
  }
  {
    RawPage page = GreyRawPage(16, 16);
    page.nextDirectory = 0x7ffffff0;
    cases.push_back({"next-directory-past-end", BuildTiff({page})});
  }
  {
    std::vector<RawPage> pages = {GreyRawPage(16, 16), GreyRawPage(16, 16)};
    pages[1].stripOffsets = {0x7ffffff0u};
    cases.push_back({"second-page-strip-past-end", BuildTiff(pages)});
  }
  {
    RawPage page = GreyRawPage(16, 16);
    page.width = page.height = 0;
    cases.push_back({"zero-dimensions", BuildTiff({page})});
  }
  {
    RawPage page = GreyRawPage(16, 16);
    page.resolutionNumerator = 0;
    cases.push_back({"resolution-zero", BuildTiff({page})});
  }
  {
    RawPage page = GreyRawPage(16, 16);
    page.resolutionNumerator = 0;
    page.resolutionDenominator = 0;
    cases.push_back({"resolution-zero-over-zero", BuildTiff({page})});
  }
  {
    // Claims 900 million pixels but stores 64 bytes: the imaging library must refuse it by its
    // resource limits rather than try to allocate or decode it.
    RawPage page = GreyRawPage(8, 8);
    page.width = page.height = 30000;
    page.compression = 32773;  // PackBits: libtiff takes a compressed strip's small count as is
    page.resolutionNumerator = 72;
    cases.push_back({"huge-30000x30000", BuildTiff({page})});
  }
  {
    // A million by a million pixels in one strip: the decoded strip would be a terabyte, the
    // stored one is 64 bytes.
    RawPage page = GreyRawPage(8, 8);
    page.width = page.height = 1000000;
    page.compression = 32773;
    page.resolutionNumerator = 72;
    cases.push_back({"decoded-strip-terabyte", BuildTiff({page})});
  }
  {
    RawPage page = GreyRawPage(64, 16);
    page.bitsPerSample = 1;
    page.photometric = 0;  // min-is-white
    page.compression = 4;  // Group 4 over bytes that are not Group 4
    cases.push_back({"group4-garbage", BuildTiff({page})});
  }
  return cases;
}

}  // namespace hostile
