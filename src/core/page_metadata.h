// What describes a page besides its pixels, carried from one TIFF directory to another.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// One tag's value as libtiff hands it out and takes it back (TIFFGetField, TIFFSetField),
// held in storage of its own so that it outlives the directory it was read from.
struct MetadataValue {
  uint32_t tag = 0;
  enum class Form {
    kText,     // a zero-ended text
    kScalar,   // one number
    kFixed,    // a pointer to the tag's fixed number of elements
    kCounted,  // a count (16 or 32 bits wide, countSize) and a pointer to that many elements
  } form = Form::kText;
  int elementSize = 0;  // bytes per element as libtiff stores it
  int countSize = 0;    // kCounted: 2 or 4
  bool floating = false;
  uint32_t count = 0;  // elements
  std::vector<unsigned char> bytes;
};

// What a page carries besides its pixels and layout: the descriptive texts (ImageDescription,
// DocumentName, PageName, Make, Model, Software, DateTime, Artist, HostComputer, Copyright),
// the XMP packet, IPTC and Photoshop resources, and the entries of its EXIF and GPS
// directories. Everything the page's pixels or encoding decide (size, resolution, orientation,
// compression, colour layout, a thumbnail, SubIFDs) is not part of it.
struct PageMetadata {
  std::vector<MetadataValue> main;  // texts and the three blocks, in the order written
  std::vector<MetadataValue> exif;
  std::vector<MetadataValue> gps;
  bool Empty() const { return main.empty() && exif.empty() && gps.empty(); }
};

// The largest XMP, IPTC or Photoshop block carried; a larger one is left behind.
constexpr uint32_t kLargestMetadataBlock = 1048576;

// Reads the metadata of source's current directory. The EXIF and GPS directories are read
// through a second handle of their own on the same file, so source keeps its current
// directory and libtiff reports nothing of them to the run's handlers. A block larger than
// kLargestMetadataBlock, or an EXIF or GPS directory that cannot be read, is left behind with
// one log line ("Metadata left behind: ..."); nothing else is logged and nExitCode is untouched.
PageMetadata ReadPageMetadata(TIFF* source);

// Reads the metadata of an EXIF block as a JPEG or PNG file carries it (a TIFF header and its
// first directory, optionally after "Exif\0\0"): the descriptive texts of that directory and
// its EXIF and GPS directories; its thumbnail and its resolution and orientation are not
// taken. Adds them to *metadata, texts already there winning. A block that cannot be read is
// left behind with one log line, as ReadPageMetadata does.
void ReadExifBlockMetadata(const std::string& block, PageMetadata* metadata);

// A value of libtiff's kind for the tag, holding bytes (a text, or an XMP, IPTC or Photoshop
// block); false when the main directory's fields do not know the tag.
bool MakeMainBlock(uint32_t tag, const std::string& bytes, MetadataValue* value);

// Makes the EXIF entries of metadata true of a page of width x height pixels with new
// pixels: an EXIF directory states PixelXDimension and PixelYDimension as the page's size,
// and the entries that describe the old pixels or encoding (ColorSpace, Orientation,
// CompressedBitsPerPixel) are dropped, as are the thumbnails and the resolution among the
// Photoshop resources.
void RestateForNewPixels(PageMetadata* metadata, uint32_t width, uint32_t height);

// Photoshop resources (a series of "8BIM" blocks) without the resources whose numbers are
// listed; bytes unchanged when they are not such a series. Empty when nothing is left.
std::string PhotoshopResourcesWithout(const std::string& bytes,
                                      std::initializer_list<uint16_t> dropped);

// The data of the first Photoshop resource of that number; empty when there is none.
std::string PhotoshopResource(const std::string& bytes, uint16_t wanted);

// The Photoshop resources that hold a thumbnail (1033, 1036), the resolution (1005), and IPTC
// (1028).
constexpr uint16_t kPhotoshopResolutionInfo = 1005;
constexpr uint16_t kPhotoshopThumbnail = 1036;
constexpr uint16_t kPhotoshopOldThumbnail = 1033;
constexpr uint16_t kPhotoshopIptc = 1028;

// Where WriteMetadataDirectories put the EXIF and GPS directories (0: not written).
struct MetadataDirectories {
  uint64_t exif = 0;
  uint64_t gps = 0;
};

// Writes the EXIF and GPS directories of metadata into destination (open for writing, its
// current directory new and still empty) through libtiff's custom-directory interface, and
// then sets up the page's own directory anew, still empty. Must come before any tag of the
// page is set. Failures are libtiff's to report through the handle's handlers.
MetadataDirectories WriteMetadataDirectories(TIFF* destination, const PageMetadata& metadata);

// Sets the texts and blocks of metadata, and the offsets of the directories written, on
// destination's current directory (after the page's other tags, whose values they replace).
void SetMetadataTags(TIFF* destination, const PageMetadata& metadata,
                     const MetadataDirectories& directories);

// Reads one value as stored in tif's current directory (false when it has none, or libtiff
// hands it out in a form not carried).
bool GetMetadataValue(TIFF* tif, uint32_t tag, MetadataValue* value);
