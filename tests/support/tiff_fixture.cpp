// Builds small TIFF files in code, with exactly the tags a test case needs.
#include "support/tiff_fixture.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace fixture {
namespace {

using Handle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

uint8_t PixelByte(const PageSpec& page, uint32_t x, uint32_t y, uint16_t sample, uint32_t& state) {
  switch (page.pattern) {
    case Pattern::kNoise:
      state = state * 1103515245u + 12345u;
      return static_cast<uint8_t>(state >> 16);
    case Pattern::kText: {
      // Bars four rows high every eight rows, with gaps every few columns.
      const bool ink = (y % 8) < 4 && (x / 4 + y / 8 + page.seed) % 5 != 0;
      return ink ? 0 : 255;
    }
    case Pattern::kGradient:
    default:
      return static_cast<uint8_t>((x * 7 + y * 3 + sample * 85 + page.seed * 29) & 0xff);
  }
}

// Packs one row of samples at the page's bit depth (1, 8, 16 or 32 bits). Wider samples are
// written in the machine's order, as libtiff expects them, and their bytes differ from each
// other, so that a sample read in the wrong byte order shows as another value.
std::vector<uint8_t> MakeRow(const PageSpec& page, uint32_t y, uint32_t width, uint16_t samples,
                             uint16_t firstSample, uint32_t& state) {
  const size_t rowBytes = (static_cast<size_t>(width) * samples * page.bitsPerSample + 7) / 8;
  std::vector<uint8_t> row(rowBytes, 0);
  for (uint32_t x = 0; x < width; ++x) {
    for (uint16_t s = 0; s < samples; ++s) {
      const uint8_t value = PixelByte(page, x, y, static_cast<uint16_t>(firstSample + s), state);
      const size_t index = static_cast<size_t>(x) * samples + s;
      if (page.bitsPerSample == 1) {
        // min-is-white: a dark byte is a set bit
        const bool bit = page.photometric == PHOTOMETRIC_MINISWHITE ? value < 128 : value >= 128;
        if (bit) row[index / 8] |= static_cast<uint8_t>(0x80 >> (index % 8));
      } else if (page.bitsPerSample == 16) {
        const uint16_t wide = static_cast<uint16_t>(value << 8 | ((value * 37 + 11) & 0xff));
        std::memcpy(&row[index * 2], &wide, sizeof wide);
      } else if (page.bitsPerSample == 32 && page.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        const float wide = static_cast<float>(value) / 255.0f + 1e-5f;
        std::memcpy(&row[index * 4], &wide, sizeof wide);
      } else if (page.bitsPerSample == 32) {
        const uint32_t wide = static_cast<uint32_t>(value) << 24 | (value * 0x9e3779u & 0xffffffu);
        std::memcpy(&row[index * 4], &wide, sizeof wide);
      } else {
        row[index] = value;
      }
    }
  }
  return row;
}

bool WriteStrips(TIFF* tif, const PageSpec& page) {
  const bool separate = page.planarConfig == PLANARCONFIG_SEPARATE;
  const uint16_t planes = separate ? page.samplesPerPixel : 1;
  const uint16_t samplesPerRow = separate ? 1 : page.samplesPerPixel;
  uint32_t state = page.seed;
  for (uint16_t plane = 0; plane < planes; ++plane) {
    for (uint32_t y = 0; y < page.height; ++y) {
      std::vector<uint8_t> row = MakeRow(page, y, page.width, samplesPerRow, plane, state);
      if (TIFFWriteScanline(tif, row.data(), y, plane) < 0) return false;
    }
  }
  return true;
}

bool WriteTiles(TIFF* tif, const PageSpec& page) {
  const tmsize_t tileBytes = TIFFTileSize(tif);
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  const size_t tileRowBytes = static_cast<size_t>(TIFFTileRowSize(tif));
  uint32_t state = page.seed;
  for (uint32_t ty = 0; ty < page.height; ty += page.tileLength) {
    for (uint32_t tx = 0; tx < page.width; tx += page.tileWidth) {
      std::fill(tile.begin(), tile.end(), 0);
      for (uint32_t y = 0; y < page.tileLength && ty + y < page.height; ++y) {
        std::vector<uint8_t> row =
            MakeRow(page, ty + y, page.tileWidth, page.samplesPerPixel, 0, state);
        std::copy(row.begin(), row.begin() + static_cast<long>(std::min(row.size(), tileRowBytes)),
                  tile.begin() + static_cast<long>(y * tileRowBytes));
      }
      if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
    }
  }
  return true;
}

}  // namespace

bool WriteTiff(const std::string& path, const std::vector<PageSpec>& pages, const char* mode) {
  Handle tif(TIFFOpen(path.c_str(), mode), &TIFFClose);
  return tif && WritePages(tif.get(), pages);
}

bool WritePages(TIFF* t, const std::vector<PageSpec>& pages) {
  for (const PageSpec& page : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, page.planarConfig);
    if (page.sampleFormat != SAMPLEFORMAT_UINT) {
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, page.sampleFormat);
    }
    if (page.compression == COMPRESSION_JPEG && page.photometric == PHOTOMETRIC_RGB) {
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (page.hasResolution) {
      TIFFSetField(t, TIFFTAG_XRESOLUTION, page.xResolution);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, page.yResolution);
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
    }
    if (pages.size() > 1) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    if (page.tileWidth != 0) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, page.tileWidth);
      TIFFSetField(t, TIFFTAG_TILELENGTH, page.tileLength);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                   page.rowsPerStrip != 0 ? page.rowsPerStrip : page.height);
    }
    if (page.extraTags) page.extraTags(t);
    const bool written = page.tileWidth != 0 ? WriteTiles(t, page) : WriteStrips(t, page);
    if (!written || !TIFFWriteDirectory(t)) return false;
  }
  return true;
}

PageSpec BilevelPage(uint32_t width, uint32_t height, float dpi, uint16_t compression) {
  PageSpec page;
  page.width = width;
  page.height = height;
  page.bitsPerSample = 1;
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.compression = compression;
  page.xResolution = page.yResolution = dpi;
  page.pattern = Pattern::kText;
  return page;
}

PageSpec GreyPage(uint32_t width, uint32_t height, float dpi, uint16_t compression) {
  PageSpec page;
  page.width = width;
  page.height = height;
  page.compression = compression;
  page.xResolution = page.yResolution = dpi;
  return page;
}

PageSpec RgbPage(uint32_t width, uint32_t height, float dpi, uint16_t compression) {
  PageSpec page = GreyPage(width, height, dpi, compression);
  page.samplesPerPixel = 3;
  page.photometric = PHOTOMETRIC_RGB;
  return page;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

uint32_t ReadLe16(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

uint32_t ReadLe32(const std::string& bytes, size_t at) {
  return ReadLe16(bytes, at) | ReadLe16(bytes, at + 2) << 16;
}

void WriteLe32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

size_t DirectoryOffset(const std::string& bytes, int index) {
  size_t ifd = ReadLe32(bytes, 4);
  for (int i = 0; i < index; ++i) ifd = ReadLe32(bytes, ifd + 2 + 12 * ReadLe16(bytes, ifd));
  return ifd;
}

size_t FindEntry(const std::string& bytes, int index, uint16_t tag) {
  if (bytes.size() < 8 || bytes.compare(0, 4, std::string("II*\0", 4)) != 0) {
    return std::string::npos;
  }
  const size_t ifd = DirectoryOffset(bytes, index);
  for (uint32_t entry = 0; entry < ReadLe16(bytes, ifd); ++entry) {
    const size_t at = ifd + 2 + 12 * entry;
    if (ReadLe16(bytes, at) == tag) return at;
  }
  return std::string::npos;
}

std::vector<std::string> ReadRawChunks(const std::string& path, int directory) {
  std::vector<std::string> chunks;
  Handle tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(directory))) return chunks;
  TIFF* t = tif.get();
  const bool tiled = TIFFIsTiled(t) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  uint64_t* sizes = nullptr;
  if (!TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes)) {
    return chunks;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::string chunk(static_cast<size_t>(sizes[i]), '\0');
    const tmsize_t got =
        tiled ? TIFFReadRawTile(t, i, chunk.data(), static_cast<tmsize_t>(chunk.size()))
              : TIFFReadRawStrip(t, i, chunk.data(), static_cast<tmsize_t>(chunk.size()));
    chunk.resize(got < 0 ? 0 : static_cast<size_t>(got));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

int CountDirectories(const std::string& path) {
  Handle tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) return 0;
  int count = 1;
  while (TIFFReadDirectory(tif.get())) ++count;
  return count;
}

}  // namespace fixture
