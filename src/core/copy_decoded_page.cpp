// The page copy's decoded route: old-style JPEG pages through libtiff's RGBA interface.
#include "core/copy_decoded_page.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <new>
#include <vector>

#include "core/tiff_handlers.h"

namespace {

// The pixels of a page, one ABGR word each as libtiff's RGBA interface packs them, rows and
// columns as stored.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
};

// A failure that libtiff did not report itself still gets a reason. Returns 0.
int Fail(TIFF* tif, uint64_t errorsBefore, const char* what) {
  if (TiffErrorsReported() == errorsBefore) {
    TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif), "%s", what);
  }
  return 0;
}

// Decodes the whole page; libtiff reports why it cannot. The orientation asked for is the
// page's own, so that nothing is turned: the tag travels with the page.
bool Decode(TIFF* source, Raster* raster) {
  TIFFGetField(source, TIFFTAG_IMAGEWIDTH, &raster->width);
  TIFFGetField(source, TIFFTAG_IMAGELENGTH, &raster->height);
  char message[1024] = {};
  if (!TIFFRGBAImageOK(source, message)) {
    TIFFErrorExt(TIFFClientdata(source), TIFFFileName(source), "%s", message);
    return false;
  }
  const uint64_t count = uint64_t{raster->width} * raster->height;
  if (count > raster->pixels.max_size() / 2) {
    TIFFErrorExt(TIFFClientdata(source), TIFFFileName(source), "The page is too large to decode");
    return false;
  }
  try {
    raster->pixels.assign(static_cast<size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    TIFFErrorExt(TIFFClientdata(source), TIFFFileName(source),
                 "Out of memory for a decoded page of %" PRIu64 " pixels", count);
    return false;
  }
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(source, TIFFTAG_ORIENTATION, &orientation);
  return TIFFReadRGBAImageOriented(source, raster->width, raster->height, raster->pixels.data(),
                                   orientation, 1) != 0;
}

// The destination's samples: one grey sample or red, green and blue, 8 bits, uncompressed,
// interleaved. The compression is set first: it drops the tags of the old scheme.
void SetDecodedLayout(TIFF* destination, bool grey) {
  TIFFSetField(destination, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(destination, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(destination, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(destination, TIFFTAG_SAMPLESPERPIXEL, grey ? 1 : 3);
  TIFFSetField(destination, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(destination, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  for (const ttag_t tag :
       {TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_YCBCRPOSITIONING, TIFFTAG_YCBCRCOEFFICIENTS,
        TIFFTAG_REFERENCEBLACKWHITE, TIFFTAG_EXTRASAMPLES, TIFFTAG_TRANSFERFUNCTION,
        TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE}) {
    TIFFUnsetField(destination, tag);
  }
}

// The samples of the rectangle at (x, y) of chunkWidth x chunkLength pixels, row after row;
// what lies beyond the page is 0.
void FillChunk(const Raster& raster, bool grey, uint32_t x, uint32_t y, uint32_t chunkWidth,
               uint32_t chunkLength, std::vector<unsigned char>* chunk) {
  const size_t samples = grey ? 1 : 3;
  chunk->assign(size_t{chunkWidth} * chunkLength * samples, 0);
  for (uint32_t row = 0; row < chunkLength && y + row < raster.height; ++row) {
    const uint32_t* from = &raster.pixels[size_t{y + row} * raster.width];
    unsigned char* to = &(*chunk)[size_t{row} * chunkWidth * samples];
    for (uint32_t column = 0; column < chunkWidth && x + column < raster.width; ++column) {
      const uint32_t pixel = from[x + column];
      if (grey) {
        to[column] = static_cast<unsigned char>(TIFFGetR(pixel));
      } else {
        unsigned char* rgb = to + size_t{3} * column;
        rgb[0] = static_cast<unsigned char>(TIFFGetR(pixel));
        rgb[1] = static_cast<unsigned char>(TIFFGetG(pixel));
        rgb[2] = static_cast<unsigned char>(TIFFGetB(pixel));
      }
    }
  }
}

bool WriteTiles(TIFF* destination, const Raster& raster, bool grey) {
  uint32_t tileWidth = 0;
  uint32_t tileLength = 0;
  TIFFGetField(destination, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(destination, TIFFTAG_TILELENGTH, &tileLength);
  if (tileWidth == 0 || tileLength == 0) return false;
  std::vector<unsigned char> chunk;
  for (uint32_t y = 0; y < raster.height; y += tileLength) {
    for (uint32_t x = 0; x < raster.width; x += tileWidth) {
      FillChunk(raster, grey, x, y, tileWidth, tileLength, &chunk);
      const uint32_t tile = TIFFComputeTile(destination, x, y, 0, 0);
      if (TIFFWriteEncodedTile(destination, tile, chunk.data(),
                               static_cast<tmsize_t>(chunk.size())) < 0) {
        return false;
      }
    }
  }
  return true;
}

bool WriteStrips(TIFF* destination, const Raster& raster, bool grey) {
  uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(destination, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, raster.height));
  std::vector<unsigned char> chunk;
  for (uint32_t y = 0; y < raster.height; y += rowsPerStrip) {
    const uint32_t rows = std::min(rowsPerStrip, raster.height - y);
    FillChunk(raster, grey, 0, y, raster.width, rows, &chunk);
    if (TIFFWriteEncodedStrip(destination, y / rowsPerStrip, chunk.data(),
                              static_cast<tmsize_t>(chunk.size())) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool HasNoRawData(TIFF* source) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(source, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_OJPEG;
}

int CopyDecodedPage(TIFF* source, TIFF* destination) {
  const uint64_t errorsBefore = TiffErrorsReported();
  Raster raster;
  if (!Decode(source, &raster)) return Fail(source, errorsBefore, "The page could not be decoded");
  uint16_t photometric = PHOTOMETRIC_RGB;
  TIFFGetField(source, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  SetDecodedLayout(destination, grey);
  const bool written = TIFFIsTiled(destination) ? WriteTiles(destination, raster, grey)
                                                : WriteStrips(destination, raster, grey);
  if (!written) return Fail(destination, errorsBefore, "The decoded page could not be written");
  return 1;
}
