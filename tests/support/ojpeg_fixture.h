// Old-style JPEG (Compression 6) pages made in code: libtiff reads them but cannot write them,
// so the file is laid out byte by byte around a JPEG stream made with libjpeg.
#pragma once

#include <cstdint>
#include <string>

namespace ojpeg {

// One page. The JPEG stream's header (up to its start of scan) is the page's
// JPEGInterchangeFormat; its scan, cut at restart markers, gives the strips or tiles, one
// restart interval each, as the scanners of old-style JPEG stored them.
struct Page {
  uint32_t width = 48;
  uint32_t height = 40;
  bool grey = false;        // one grey component; otherwise YCbCr
  uint16_t subsampleX = 2;  // YCbCr: chroma subsampling (1 or 2)
  uint16_t subsampleY = 2;
  // Rows of a strip, or the tile length: a multiple of the JPEG block height (8, or 16 with
  // vertical subsampling). Tiles are as wide as the page, which must then be a multiple of 16:
  // libtiff decodes old-style JPEG tiles as the restart intervals of one JPEG stream as wide
  // as a tile, so only a page one tile wide has a stream of its own width.
  uint32_t rowsPerChunk = 16;
  bool tiled = false;
  float dpi = 150;  // 0: no resolution tags
  bool bigEndian = false;
  int quality = 90;
};

// The bytes of a one-page TIFF holding page; empty, with the reason in *error, when libjpeg
// fails.
std::string BuildTiff(const Page& page, std::string* error);

}  // namespace ojpeg
