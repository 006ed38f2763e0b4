// Page layouts made in code for the pixel oracle, and what libtiff's decoders make of a page.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace layout {

// One page: how its pixels are stored. The picture itself is fixed by the kind of page (a
// bilevel page of bars, a grey page of ramps and blocks, a colour page of ramps per channel)
// and is the same whatever the layout, so that every layout stores a recognisable picture.
struct Layout {
  uint32_t width = 24;
  uint32_t height = 16;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t bitsPerSample = 8;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  int extraSample = -1;  // -1: none; else the EXTRASAMPLE_ kind of one sample after the colour
  uint16_t planarConfig = PLANARCONFIG_CONTIG;
  bool tiled = false;         // 16x16 tiles; otherwise strips of rowsPerStrip rows
  uint32_t rowsPerStrip = 4;  // JPEG pages use 8 (16 with vertical subsampling) whatever is set
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  uint32_t group3Options = 0;
  uint16_t subsampleX = 2;  // YCbCr pages: chroma subsampling
  uint16_t subsampleY = 2;
  bool videoRange = false;  // YCbCr pages: reference black and white of video (16-235)
  bool iccProfile = false;  // carries an ICC profile (made in code, not a usable one)
  // The Orientation tag (none written for top-left): how a reader that honours it shows the
  // stored rows; the stored picture is the same whatever the orientation.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t resolutionUnit = RESUNIT_INCH;  // RESUNIT_NONE: a resolution without a unit
};

// Writes the pages to path as one new file in the given byte order, every page declaring dpi
// in both directions in its resolution unit (no resolution at all when dpi is 0). False, with
// libtiff's reason in *error, on failure.
bool WriteLayouts(const std::string& path, const std::vector<Layout>& pages, bool bigEndian,
                  float dpi, std::string* error);

// A short name of a layout, for test names: "rgb8_lzw_pred2_sep_tiled" and the like.
std::string Describe(const Layout& page);

// One page as libtiff's decoders give it to a reader.
struct DecodedPage {
  uint32_t width = 0;
  uint32_t height = 0;
  // The tags that say how the samples become a picture (photometric, sizes of the samples,
  // extra samples, colour map, ICC profile, orientation, resolution), as text.
  std::string meaning;
  // Every sample of every pixel, rows top to bottom, pixel-interleaved, each the value libtiff
  // decoded in host order (floating-point samples as their bit patterns), kept in sampleBytes
  // bytes, lowest first. YCbCr and old-style JPEG pages give libtiff's RGBA conversion instead
  // (four 8-bit samples per pixel; the meaning then ends in ", as RGBA", or ", old-style JPEG
  // as RGBA").
  uint16_t sampleBytes = 1;
  std::vector<uint8_t> samples;

  size_t SampleCount() const { return samples.size() / sampleBytes; }
  uint64_t Sample(size_t index) const;
  void SetSample(size_t index, uint64_t value);
};

// Decodes the current directory of tif. False, with libtiff's reason, when it cannot.
bool DecodePage(TIFF* tif, DecodedPage* page, std::string* error);

// Decodes every page of the file at path.
bool DecodeFile(const std::string& path, std::vector<DecodedPage>* pages, std::string* error);

// A page as it looks on white paper: 8-bit red, green and blue (0 to 255) per pixel, rows top to
// bottom, any alpha composed onto white.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<double> rgb;
  // CMYK pages: colour for the imaging library whatever colours they hold.
  bool colourLayout = false;
  // The page's Orientation tag: rgb holds the rows and columns as stored; Viewed() turns them
  // as a reader that honours the tag shows them.
  uint16_t orientation = ORIENTATION_TOPLEFT;
};

// The picture as a reader that honours its orientation shows it, with orientation top-left:
// mirrored, turned or both (orientations 5 to 8 swap width and height).
Picture Viewed(const Picture& picture);

// The picture of the current directory of tif, rows and columns as stored, with its orientation
// noted (see Viewed). Grey, RGB and CMYK samples are mapped linearly
// from their range (unsigned: 0 to the largest; signed: lowest black, highest white; floating
// point: 0 black, 1 white, clamped; CMYK: each colour times the white left by black); palette,
// YCbCr and other layouts go through libtiff's RGBA conversion. False, with the reason, for a
// layout that neither covers.
bool PictureOf(TIFF* tif, Picture* picture, std::string* error);

// The pictures of every page of the file at path.
bool PicturesOf(const std::string& path, std::vector<Picture>* pictures, std::string* error);

}  // namespace layout
