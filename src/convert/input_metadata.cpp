// What the input of a conversion carries besides its pixels, taken for its converted page.
#include "convert/input_metadata.h"

#include <cstring>
#include <fstream>
#include <utility>

#include "core/copy_tiff_directory.h"
#include "core/log.h"
#include "core/quiet_tiff.h"
#include "imaging/magick_compat.h"

namespace {

// The profiles ImageMagick keeps of a JPEG or PNG input and their tags in the page.
struct ProfileTag {
  const char* profile;
  uint32_t tag;
};
constexpr ProfileTag kProfileTags[] = {
    {"xmp", TIFFTAG_XMLPACKET}, {"iptc", TIFFTAG_RICHTIFFIPTC}, {"8bim", TIFFTAG_PHOTOSHOP}};

const char* BlockName(uint32_t tag) {
  if (tag == TIFFTAG_XMLPACKET) return "XMP packet";
  if (tag == TIFFTAG_RICHTIFFIPTC) return "IPTC block";
  return "Photoshop resources";
}

// The EXIF block (an eXIf chunk) and XMP packet (an uncompressed iTXt chunk of keyword
// "XML:com.adobe.xmp") of a PNG file, read from its chunks: ImageMagick 6 gives neither as a
// profile.
struct PngBlocks {
  std::string exif;
  std::string xmp;
};

PngBlocks ReadPngBlocks(const std::string& path) {
  PngBlocks blocks;
  std::ifstream file(path, std::ios::binary);
  char signature[8] = {};
  if (!file.read(signature, 8) || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) {
    return blocks;
  }
  static const char kXmpKeyword[] = "XML:com.adobe.xmp";
  // What an XMP chunk holds besides its packet: the keyword, two flags, two empty texts.
  constexpr uint32_t kXmpChunkExtra = sizeof kXmpKeyword + 4;
  for (;;) {
    unsigned char head[8] = {};
    if (!file.read(reinterpret_cast<char*>(head), 8)) break;
    const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                            (uint32_t{head[2]} << 8) | uint32_t{head[3]};
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IEND") break;
    const std::streamoff next = static_cast<std::streamoff>(file.tellg()) + length + 4;
    const bool wanted = type == "eXIf" || type == "iTXt";
    if (wanted && length > kLargestMetadataBlock + kXmpChunkExtra) {
      // Too large to carry: left behind unread, with its line when it is EXIF or XMP.
      char keyword[sizeof kXmpKeyword] = {};
      const bool xmp = type == "iTXt" && file.read(keyword, sizeof keyword) &&
                       std::memcmp(keyword, kXmpKeyword, sizeof keyword) == 0;
      if (type == "eXIf" || xmp) {
        LogLine("Metadata left behind: the ", xmp ? "XMP packet" : "EXIF block", " of ",
                xmp ? length - kXmpChunkExtra : length, " bytes is larger than ",
                kLargestMetadataBlock);
      }
    }
    if (!wanted || length > kLargestMetadataBlock + kXmpChunkExtra) {
      file.clear();
      if (!file.seekg(next)) break;
      continue;
    }
    std::string data(length, '\0');
    if (!file.read(&data[0], length) || !file.seekg(next)) break;
    if (type == "eXIf") {
      blocks.exif = data;
    } else if (data.compare(0, sizeof kXmpKeyword, kXmpKeyword, sizeof kXmpKeyword) == 0 &&
               data.size() > sizeof kXmpKeyword + 1 && data[sizeof kXmpKeyword] == 0) {
      // Keyword and its zero, the compression flag (0) and method, then a language tag and a
      // translated keyword, each ended by a zero, then the text.
      size_t at = sizeof kXmpKeyword + 2;
      for (int i = 0; i < 2 && at != std::string::npos; ++i) {
        at = data.find('\0', at);
        if (at != std::string::npos) ++at;
      }
      if (at != std::string::npos) blocks.xmp = data.substr(at);
    }
  }
  return blocks;
}

PageMetadata FromProfiles(const Magick::Image& image, const std::string& sFileInput) {
  PageMetadata metadata;
  const PngBlocks png = image.magick() == "PNG" ? ReadPngBlocks(sFileInput) : PngBlocks();
  for (const ProfileTag& entry : kProfileTags) {
    std::string bytes = magick_compat::ProfileBytes(image, entry.profile);
    if (entry.tag == TIFFTAG_XMLPACKET && bytes.empty()) bytes = png.xmp;
    // A PNG's IPTC comes as a Photoshop resource.
    if (entry.tag == TIFFTAG_RICHTIFFIPTC && bytes.compare(0, 4, "8BIM") == 0) {
      bytes = PhotoshopResource(bytes, kPhotoshopIptc);
    }
    // A JPEG keeps IPTC among its Photoshop resources, which ImageMagick also gives as a profile
    // of its own: the page has it once, as IPTC.
    if (entry.tag == TIFFTAG_PHOTOSHOP && !magick_compat::ProfileBytes(image, "iptc").empty()) {
      bytes = PhotoshopResourcesWithout(bytes, {kPhotoshopIptc});
    }
    if (bytes.empty()) continue;
    if (bytes.size() > kLargestMetadataBlock) {
      LogLine("Metadata left behind: the ", BlockName(entry.tag), " of ", bytes.size(),
              " bytes is larger than ", kLargestMetadataBlock);
      continue;
    }
    MetadataValue value;
    if (MakeMainBlock(entry.tag, bytes, &value)) metadata.main.push_back(std::move(value));
  }
  std::string exif = magick_compat::ProfileBytes(image, "exif");
  if (exif.empty()) exif = png.exif;
  if (exif.size() > kLargestMetadataBlock) {
    LogLine("Metadata left behind: the EXIF block of ", exif.size(), " bytes is larger than ",
            kLargestMetadataBlock);
  } else if (!exif.empty()) {
    ReadExifBlockMetadata(exif, &metadata);
  }
  return metadata;
}

}  // namespace

PageMetadata TakeInputMetadata(Magick::Image& image, const std::string& sFileInput) {
  PageMetadata metadata;
  if (image.magick().rfind("TIF", 0) == 0) {
    QuietMessages messages;
    TiffHandle input = OpenQuietTiff(sFileInput, &messages);
    if (input) metadata = ReadPageMetadata(input.get());
  } else {
    metadata = FromProfiles(image, sFileInput);
  }
  for (const char* profile : {"exif", "xmp", "iptc", "8bim"}) {
    magick_compat::RemoveProfile(image, profile);
  }
  return metadata;
}

std::vector<char> WithInputMetadata(std::vector<char> page, const PageMetadata& metadata) {
  if (metadata.Empty()) return page;
  const std::string rewritten = WithPageMetadata(std::string(page.begin(), page.end()), metadata);
  return std::vector<char>(rewritten.begin(), rewritten.end());
}
