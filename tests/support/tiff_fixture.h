// Builds small TIFF files in code, with exactly the tags a test case needs.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixture {

// How the pixels of a page are filled.
enum class Pattern {
  kGradient,  // smooth ramps: compresses well, decodes to a predictable image
  kNoise,     // deterministic pseudo-random bytes: stored larger than decoded under CCITT
  kText,      // black bars on white, like lines of text on a scanned page
};

struct PageSpec {
  uint32_t width = 32;
  uint32_t height = 32;
  uint16_t bitsPerSample = 8;
  uint16_t samplesPerPixel = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  bool hasResolution = true;
  float xResolution = 300;
  float yResolution = 300;
  uint16_t resolutionUnit = RESUNIT_INCH;
  uint32_t rowsPerStrip = 0;  // 0: one strip per page
  uint32_t tileWidth = 0;     // non-zero (a multiple of 16): tiled with tileWidth x tileLength
  uint32_t tileLength = 0;
  uint16_t planarConfig = PLANARCONFIG_CONTIG;
  // SAMPLEFORMAT_IEEEFP with 32 bits writes floats from 0 to 1; other formats store integers.
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  Pattern pattern = Pattern::kGradient;
  uint32_t seed = 1;  // varies the pixels between pages
  // Sets further tags after the standard ones, before the pixels are written.
  std::function<void(TIFF*)> extraTags;
};

// Writes the pages to path as one TIFF file, opened with libtiff's mode ("w": the machine's
// byte order; "wb" big-endian, "wl" little-endian). Returns false on failure.
bool WriteTiff(const std::string& path, const std::vector<PageSpec>& pages, const char* mode = "w");

// Writes the pages, each with its directory, to a TIFF open for writing; false on failure.
bool WritePages(TIFF* tif, const std::vector<PageSpec>& pages);

// A bilevel page: 1 bit, min-is-white, Group 4 by default.
PageSpec BilevelPage(uint32_t width, uint32_t height, float dpi,
                     uint16_t compression = COMPRESSION_CCITTFAX4);
// An 8-bit greyscale page.
PageSpec GreyPage(uint32_t width, uint32_t height, float dpi,
                  uint16_t compression = COMPRESSION_NONE);
// An 8-bit RGB page.
PageSpec RgbPage(uint32_t width, uint32_t height, float dpi,
                 uint16_t compression = COMPRESSION_NONE);

// Reads the whole file into a byte string (empty when it cannot be read).
std::string ReadFileBytes(const std::string& path);
// Writes bytes to path, replacing the file.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Byte-level access to a little-endian classic TIFF held in memory, for tests that damage a
// file in one exact place.
uint32_t ReadLe16(const std::string& bytes, size_t at);
uint32_t ReadLe32(const std::string& bytes, size_t at);
void WriteLe32(std::string& bytes, size_t at, uint32_t value);
// The offset of the directory number index (0 is the first).
size_t DirectoryOffset(const std::string& bytes, int index);
// The offset of the 12-byte entry for tag in directory index, or std::string::npos when the
// directory has no such entry or the bytes are not a little-endian classic TIFF.
size_t FindEntry(const std::string& bytes, int index, uint16_t tag);

// The raw (stored) bytes of every strip or tile of the directory index of a file, in order.
std::vector<std::string> ReadRawChunks(const std::string& path, int directory);
// The number of directories libtiff reads from the file.
int CountDirectories(const std::string& path);

}  // namespace fixture
