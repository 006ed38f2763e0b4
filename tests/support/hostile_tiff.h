// Builds damaged and hostile TIFF files byte by byte, where libtiff's own writer would refuse
// or repair what the case needs: offsets past the end, looping directory chains, zero sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// One page of a classic little-endian TIFF. Every directory lies right after the header (or
// after the previous page), followed by its out-of-line values and then its strips, so cutting
// bytes off the end of a one-page file cuts into its last strip.
struct RawPage {
  uint32_t width = 16;
  uint32_t height = 16;
  uint16_t bitsPerSample = 8;
  uint16_t samplesPerPixel = 1;
  uint16_t photometric = 1;  // min-is-black
  uint16_t compression = 1;  // none
  bool hasResolution = true;
  uint32_t resolutionNumerator = 300;  // the same for x and y
  uint32_t resolutionDenominator = 1;
  uint16_t resolutionUnit = 2;  // inch
  uint32_t rowsPerStrip = 0;    // 0: the whole page in one strip; its data is strips[0]
  std::vector<std::string> strips;
  // Written in place of the true values when not empty.
  std::vector<uint32_t> stripOffsets;
  std::vector<uint32_t> stripByteCounts;
  // -1: the next page's directory, or 0 after the last page; otherwise written as given.
  int64_t nextDirectory = -1;
};

// The file offset at which page index's directory starts in the bytes BuildTiff gives.
uint32_t DirectoryOffset(const std::vector<RawPage>& pages, size_t index);

// Lays the pages out as described at RawPage.
std::string BuildTiff(const std::vector<RawPage>& pages);

// A well-formed uncompressed greyscale page of the given size, at 300 dpi unless changed, with
// strips of rowsPerStrip rows (0: one strip) filled with a gradient.
RawPage GreyRawPage(uint32_t width, uint32_t height, uint32_t rowsPerStrip = 0);

// A named hostile file: the bytes and a short name fit for a file or a test.
struct HostileCase {
  std::string name;
  std::string bytes;
};

// The hostile inputs made in code: a zero-byte file, truncated strips, byte counts past the
// end, directory loops, a next directory past the end, 0x0 dimensions, resolution 0 and 0/0,
// a 30000x30000 header and a terabyte strip over a few bytes, and more. Each is a small file.
std::vector<HostileCase> HostileCases();

}  // namespace hostile
