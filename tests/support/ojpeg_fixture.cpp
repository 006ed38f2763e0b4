// Old-style JPEG pages laid out byte by byte around a JPEG stream made with libjpeg.
#include "support/ojpeg_fixture.h"

// clang-format off: jpeglib.h needs the standard types declared before it.
#include <cstddef>
#include <cstdio>
// clang-format on
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ojpeg {
namespace {

// ---- The JPEG stream ----

struct ErrorExit {
  jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it is a pointer to this
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorExit*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->back, 1);
}

// The page's picture, 8-bit RGB rows top to bottom: ramps of each colour across and down, and
// dark blocks like lines of print, so that a page turned, shifted or in the wrong colours
// shows.
std::vector<unsigned char> PictureRows(const Page& page) {
  std::vector<unsigned char> rgb(size_t(page.width) * page.height * 3);
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      unsigned char* at = &rgb[(size_t(y) * page.width + x) * 3];
      const bool print = (y / 6) % 2 == 1 && (x / 4) % 3 != 2;
      at[0] = static_cast<unsigned char>(print ? 30 : 255 * x / std::max(1u, page.width - 1));
      at[1] = static_cast<unsigned char>(print ? 20 : 255 * y / std::max(1u, page.height - 1));
      at[2] =
          static_cast<unsigned char>(print ? 60 : 255 - 255 * (x + y) / (page.width + page.height));
    }
  }
  return rgb;
}

// The JPEG stream of the page with a restart marker after every chunk's rows.
bool Compress(const Page& page, std::vector<unsigned char>* jpeg, std::string* error) {
  const std::vector<unsigned char> rgb = PictureRows(page);
  std::vector<unsigned char> row(size_t(page.width) * 3);
  jpeg_compress_struct info{};
  ErrorExit errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = &OnJpegError;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.back) != 0) {
    *error = std::string("libjpeg: ") + errors.message;
    jpeg_destroy_compress(&info);
    std::free(bytes);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &bytes, &size);
  info.image_width = page.width;
  info.image_height = page.height;
  info.input_components = page.grey ? 1 : 3;
  info.in_color_space = page.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, page.quality, TRUE);
  uint32_t blockRows = 8;
  if (!page.grey) {
    info.comp_info[0].h_samp_factor = page.subsampleX;
    info.comp_info[0].v_samp_factor = page.subsampleY;
    blockRows *= page.subsampleY;
  }
  info.restart_in_rows = static_cast<int>(page.rowsPerChunk / blockRows);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const unsigned char* source = &rgb[size_t(info.next_scanline) * page.width * 3];
    if (page.grey) {
      for (uint32_t x = 0; x < page.width; ++x) {
        const unsigned char* p = source + 3 * x;
        row[x] = static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000);
      }
    } else {
      std::copy(source, source + row.size(), row.begin());
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  jpeg->assign(bytes, bytes + size);
  std::free(bytes);
  return true;
}

// Cuts the stream into its header (through the start-of-scan segment) and the entropy-coded
// data of each restart interval, markers left out.
bool Cut(const std::vector<unsigned char>& jpeg, std::string* header,
         std::vector<std::string>* intervals, std::string* error) {
  size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
    const unsigned marker = jpeg[at + 1];
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    at += 2 + length;
    if (marker == 0xda) break;  // SOS
  }
  if (at >= jpeg.size()) {
    *error = "no scan in the JPEG stream";
    return false;
  }
  header->assign(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
  intervals->assign(1, std::string());
  for (; at < jpeg.size(); ++at) {
    if (jpeg[at] == 0xff && at + 1 < jpeg.size() && jpeg[at + 1] != 0x00) {
      const unsigned marker = jpeg[at + 1];
      if (marker == 0xd9) return true;  // EOI
      if (marker >= 0xd0 && marker <= 0xd7) {
        intervals->emplace_back();
        ++at;
        continue;
      }
    }
    intervals->back().push_back(static_cast<char>(jpeg[at]));
  }
  *error = "the JPEG stream has no end";
  return false;
}

// ---- The TIFF around it ----

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kRational = 5;

struct Entry {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;  // RATIONAL: numerator, denominator, ...

  uint32_t Count() const {
    return static_cast<uint32_t>(type == kRational ? values.size() / 2 : values.size());
  }
  size_t Bytes() const { return values.size() * (type == kShort ? 2 : 4); }
};

class Writer {
 public:
  explicit Writer(bool bigEndian) : big_(bigEndian) {}
  void Put16(uint32_t value) { Put(value, 2); }
  void Put32(uint32_t value) { Put(value, 4); }
  void PutValues(const Entry& entry) {
    for (uint32_t value : entry.values) Put(value, entry.type == kShort ? 2 : 4);
  }
  void PutBytes(const std::string& bytes) { out_ += bytes; }
  void Pad() {
    if (out_.size() % 2 != 0) out_.push_back('\0');
  }
  size_t Size() const { return out_.size(); }
  std::string Take() { return std::move(out_); }

 private:
  void Put(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = big_ ? 8 * (bytes - 1 - i) : 8 * i;
      out_.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  }
  bool big_;
  std::string out_;
};

size_t Even(size_t size) { return size + size % 2; }

}  // namespace

std::string BuildTiff(const Page& page, std::string* error) {
  std::vector<unsigned char> jpeg;
  std::string header;
  std::vector<std::string> chunks;
  if (!Compress(page, &jpeg, error) || !Cut(jpeg, &header, &chunks, error)) return std::string();

  const uint16_t samples = page.grey ? 1 : 3;
  const uint32_t tileWidth = (page.width + 15) / 16 * 16;
  const std::vector<uint32_t> eights(samples, 8);
  std::vector<Entry> entries = {
      {256, kLong, {page.width}},
      {257, kLong, {page.height}},
      {258, kShort, eights},
      {259, kShort, {6}},
      {262, kShort, {page.grey ? 1u : 6u}},
      {page.tiled ? uint16_t(324) : uint16_t(273), kLong, std::vector<uint32_t>(chunks.size())},
      {277, kShort, {samples}},
      {page.tiled ? uint16_t(325) : uint16_t(279), kLong, std::vector<uint32_t>(chunks.size())},
  };
  if (!page.tiled) entries.push_back({278, kLong, {page.rowsPerChunk}});
  if (page.dpi > 0) {
    const uint32_t numerator = static_cast<uint32_t>(page.dpi * 100);
    entries.push_back({282, kRational, {numerator, 100}});
    entries.push_back({283, kRational, {numerator, 100}});
    entries.push_back({296, kShort, {2}});
  }
  if (page.tiled) {
    entries.push_back({322, kLong, {tileWidth}});
    entries.push_back({323, kLong, {page.rowsPerChunk}});
  }
  entries.push_back({512, kShort, {1}});                       // JPEGProc: baseline
  entries.push_back({513, kLong, {0}});                        // JPEGInterchangeFormat
  entries.push_back({514, kLong, {uint32_t(header.size())}});  // its length
  if (!page.grey) entries.push_back({530, kShort, {page.subsampleX, page.subsampleY}});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

  // Header, directory, the values that do not fit in an entry, the JPEG header, the chunks.
  const size_t directorySize = 2 + 12 * entries.size() + 4;
  size_t valuesSize = 0;
  for (const Entry& entry : entries) {
    if (entry.Bytes() > 4) valuesSize += Even(entry.Bytes());
  }
  const uint32_t headerAt = static_cast<uint32_t>(8 + directorySize + valuesSize);
  uint32_t chunkAt = static_cast<uint32_t>(headerAt + Even(header.size()));
  for (Entry& entry : entries) {
    if (entry.tag == 513) entry.values = {headerAt};
    if (entry.tag != 273 && entry.tag != 279 && entry.tag != 324 && entry.tag != 325) continue;
    const bool offsets = entry.tag == 273 || entry.tag == 324;
    uint32_t at = chunkAt;
    for (size_t i = 0; i < chunks.size(); ++i) {
      entry.values[i] = offsets ? at : static_cast<uint32_t>(chunks[i].size());
      at += static_cast<uint32_t>(chunks[i].size());
    }
  }

  Writer out(page.bigEndian);
  out.PutBytes(page.bigEndian ? "MM" : "II");
  out.Put16(42);
  out.Put32(8);
  out.Put16(static_cast<uint32_t>(entries.size()));
  uint32_t valueAt = static_cast<uint32_t>(8 + directorySize);
  for (const Entry& entry : entries) {
    out.Put16(entry.tag);
    out.Put16(entry.type);
    out.Put32(entry.Count());
    if (entry.Bytes() > 4) {
      out.Put32(valueAt);
      valueAt += static_cast<uint32_t>(Even(entry.Bytes()));
    } else {
      const size_t before = out.Size();
      out.PutValues(entry);
      while (out.Size() < before + 4) out.PutBytes(std::string(1, '\0'));
    }
  }
  out.Put32(0);  // no further page
  for (const Entry& entry : entries) {
    if (entry.Bytes() <= 4) continue;
    out.PutValues(entry);
    out.Pad();
  }
  out.PutBytes(header);
  out.Pad();
  for (const std::string& chunk : chunks) out.PutBytes(chunk);
  return out.Take();
}

}  // namespace ojpeg
