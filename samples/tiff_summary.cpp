// Prints a short summary of a TIFF file read back with libtiff: pages, size, compression and
// resolution of each page; the demo uses it to show what the program wrote.
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

namespace {

std::string CompressionName(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return "uncompressed";
    case COMPRESSION_CCITTRLE:
      return "CCITT modified Huffman";
    case COMPRESSION_CCITTFAX3:
      return "CCITT Group 3";
    case COMPRESSION_CCITTFAX4:
      return "CCITT Group 4";
    case COMPRESSION_LZW:
      return "LZW";
    case COMPRESSION_OJPEG:
      return "old-style JPEG";
    case COMPRESSION_JPEG:
      return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflate";
    case COMPRESSION_PACKBITS:
      return "PackBits";
    default:
      return "compression " + std::to_string(compression);
  }
}

std::string PhotometricName(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      return "min-is-white";
    case PHOTOMETRIC_MINISBLACK:
      return "min-is-black";
    case PHOTOMETRIC_RGB:
      return "RGB";
    case PHOTOMETRIC_PALETTE:
      return "palette";
    case PHOTOMETRIC_SEPARATED:
      return "CMYK";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    default:
      return "photometric " + std::to_string(photometric);
  }
}

std::string ResolutionText(TIFF* tif) {
  float x = 0, y = 0;
  uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) {
    return "no resolution";
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const char* unitText = unit == RESUNIT_INCH         ? " dpi"
                         : unit == RESUNIT_CENTIMETER ? " dots per cm"
                                                      : " (no unit)";
  return std::to_string(static_cast<long>(x + 0.5f)) + "x" +
         std::to_string(static_cast<long>(y + 0.5f)) + unitText;
}

void PrintPage(TIFF* tif, int number) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, photometric = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  std::cout << "  page " << number << ": " << width << "x" << height << " pixels, " << bits
            << (bits == 1 ? " bit x " : " bits x ") << samples
            << (samples == 1 ? " sample, " : " samples, ") << PhotometricName(photometric) << ", "
            << CompressionName(compression) << ", " << ResolutionText(tif) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tiff_summary FILE.tif\n";
    return 2;
  }
  const std::string path = argv[1];
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    std::cerr << path << ": no such file\n";
    return 1;
  }
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "r"), &TIFFClose);
  if (!tif) return 1;
  const int pages = TIFFNumberOfDirectories(tif.get());
  std::cout << path << ": " << pages << (pages == 1 ? " page, " : " pages, ")
            << static_cast<long long>(info.st_size) << " bytes\n";
  int number = 0;
  do {
    PrintPage(tif.get(), ++number);
  } while (TIFFReadDirectory(tif.get()));
  return 0;
}
