// Writes the fuzz targets' seed set into a folder: well-formed pages of every layout the
// fixture helpers make, and the hostile files made in code. The shared corpus is replayed
// beside it from its own folder.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/hostile_tiff.h"
#include "support/tiff_fixture.h"

namespace {

struct Seed {
  const char* name;
  std::vector<fixture::PageSpec> pages;
};

std::vector<Seed> WellFormedSeeds() {
  using fixture::BilevelPage;
  using fixture::GreyPage;
  using fixture::RgbPage;
  fixture::PageSpec tiled = RgbPage(40, 40, 200, COMPRESSION_LZW);
  tiled.tileWidth = tiled.tileLength = 16;
  fixture::PageSpec planar = RgbPage(24, 20, 150, COMPRESSION_PACKBITS);
  planar.planarConfig = PLANARCONFIG_SEPARATE;
  planar.rowsPerStrip = 4;
  fixture::PageSpec stripped = GreyPage(30, 30, 72, COMPRESSION_ADOBE_DEFLATE);
  stripped.rowsPerStrip = 7;
  fixture::PageSpec palette = GreyPage(16, 16, 96);
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.extraTags = [](TIFF* tif) {
    static std::vector<uint16_t> map(256, 0x7fff);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  };
  fixture::PageSpec jpeg = RgbPage(32, 32, 300, COMPRESSION_JPEG);
  jpeg.rowsPerStrip = 16;
  fixture::PageSpec centimetres = GreyPage(20, 20, 118);
  centimetres.resolutionUnit = RESUNIT_CENTIMETER;
  fixture::PageSpec noResolution = GreyPage(20, 20, 0);
  noResolution.hasResolution = false;
  fixture::PageSpec fax = BilevelPage(64, 32, 204, COMPRESSION_CCITTFAX3);
  fax.yResolution = 98;
  fixture::PageSpec grey16 = GreyPage(12, 12, 300);
  grey16.bitsPerSample = 16;
  return {
      {"bilevel-g4-300dpi.tif", {BilevelPage(64, 48, 300)}},
      {"bilevel-g4-three-pages.tif",
       {BilevelPage(64, 48, 200), BilevelPage(32, 32, 300), BilevelPage(48, 16, 400)}},
      {"bilevel-fax-204x98.tif", {fax}},
      {"grey-none-72dpi.tif", {GreyPage(20, 20, 72)}},
      {"grey-deflate-strips.tif", {stripped}},
      {"grey16.tif", {grey16}},
      {"rgb-lzw-tiled.tif", {tiled}},
      {"rgb-packbits-planar.tif", {planar}},
      {"rgb-jpeg.tif", {jpeg}},
      {"palette.tif", {palette}},
      {"centimetres.tif", {centimetres}},
      {"no-resolution.tif", {noResolution}},
      {"mixed-pages.tif", {GreyPage(16, 16, 300), RgbPage(16, 16, 100), BilevelPage(64, 8, 300)}},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  ::mkdir(folder.c_str(), 0755);
  int written = 0;
  for (const Seed& seed : WellFormedSeeds()) {
    if (!fixture::WriteTiff(folder + "/" + seed.name, seed.pages)) {
      std::fprintf(stderr, "could not write %s\n", seed.name);
      return 1;
    }
    ++written;
  }
  for (const hostile::HostileCase& hostileCase : hostile::HostileCases()) {
    if (!fixture::WriteFileBytes(folder + "/hostile-" + hostileCase.name + ".tif",
                                 hostileCase.bytes)) {
      std::fprintf(stderr, "could not write %s\n", hostileCase.name.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%d seeds in %s\n", written, folder.c_str());
  return 0;
}
