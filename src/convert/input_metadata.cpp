// What the input of a conversion carries besides its pixels, taken for its converted page.
#include "convert/input_metadata.h"

#include <cstdint>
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

// The EXIF block and XMP packet of a file as read from it by this program, where ImageMagick
// does not hand them over: ImageMagick 6 gives neither of a PNG, and ImageMagick 7 built
// without XML support drops every XMP packet. A block too large to carry is not read: only its
// size is kept, for the line that says it is left behind.
struct FileBlocks {
  std::string exif;
  std::string xmp;
  uint64_t exifTooLarge = 0;
  uint64_t xmpTooLarge = 0;
};

// A PNG's EXIF block (an eXIf chunk) and XMP packet (an uncompressed iTXt chunk of keyword
// "XML:com.adobe.xmp").
FileBlocks ReadPngBlocks(std::ifstream& file) {
  FileBlocks blocks;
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
      // Too large to carry: left behind unread.
      char keyword[sizeof kXmpKeyword] = {};
      if (type == "eXIf") {
        blocks.exifTooLarge = length;
      } else if (file.read(keyword, sizeof keyword) &&
                 std::memcmp(keyword, kXmpKeyword, sizeof keyword) == 0) {
        blocks.xmpTooLarge = length - kXmpChunkExtra;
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

// A JPEG's XMP packet: the first APP1 segment that starts with the XMP header. Only the
// segments before the first scan are read, each at most 65533 bytes, well under the largest
// block carried.
FileBlocks ReadJpegBlocks(std::ifstream& file) {
  FileBlocks blocks;
  static const char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its zero
  for (;;) {
    unsigned char marker[2] = {};
    if (!file.read(reinterpret_cast<char*>(marker), 2) || marker[0] != 0xFF) break;
    // Fill bytes before a marker, and markers without a length.
    if (marker[1] == 0xFF) {
      file.seekg(-1, std::ios::cur);
      continue;
    }
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) continue;
    // The first scan, or the end of the image: no more metadata segments.
    if (marker[1] == 0xDA || marker[1] == 0xD9) break;
    unsigned char size[2] = {};
    if (!file.read(reinterpret_cast<char*>(size), 2)) break;
    const uint32_t length = (uint32_t{size[0]} << 8) | uint32_t{size[1]};
    if (length < 2) break;
    std::string data(length - 2, '\0');
    if (!data.empty() && !file.read(&data[0], static_cast<std::streamsize>(data.size()))) break;
    if (marker[1] == 0xE1 &&
        data.compare(0, sizeof kXmpHeader, kXmpHeader, sizeof kXmpHeader) == 0) {
      blocks.xmp = data.substr(sizeof kXmpHeader);
      break;
    }
  }
  return blocks;
}

// The blocks of a PNG or JPEG file read by this program; none of any other file.
FileBlocks ReadFileBlocks(const Magick::Image& image, const std::string& path) {
  const bool png = image.magick() == "PNG";
  const bool jpeg = image.magick() == "JPEG";
  if (!png && !jpeg) return FileBlocks();
  std::ifstream file(path, std::ios::binary);
  char signature[8] = {};
  if (png) {
    if (!file.read(signature, 8) || std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) != 0) {
      return FileBlocks();
    }
    return ReadPngBlocks(file);
  }
  if (!file.read(signature, 2) || std::memcmp(signature, "\xFF\xD8", 2) != 0) return FileBlocks();
  return ReadJpegBlocks(file);
}

void LogTooLarge(const char* block, uint64_t size) {
  LogLine("Metadata left behind: the ", block, " of ", size, " bytes is larger than ",
          kLargestMetadataBlock);
}

PageMetadata FromProfiles(const Magick::Image& image, const std::string& sFileInput) {
  PageMetadata metadata;
  // Read only where ImageMagick gave nothing, so that each block is taken and logged once.
  const bool fromFile = magick_compat::ProfileBytes(image, "xmp").empty() ||
                        magick_compat::ProfileBytes(image, "exif").empty();
  const FileBlocks file = fromFile ? ReadFileBlocks(image, sFileInput) : FileBlocks();
  for (const ProfileTag& entry : kProfileTags) {
    std::string bytes = magick_compat::ProfileBytes(image, entry.profile);
    if (entry.tag == TIFFTAG_XMLPACKET && bytes.empty()) {
      bytes = file.xmp;
      if (file.xmpTooLarge != 0) LogTooLarge("XMP packet", file.xmpTooLarge);
    }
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
      LogTooLarge(BlockName(entry.tag), bytes.size());
      continue;
    }
    MetadataValue value;
    if (MakeMainBlock(entry.tag, bytes, &value)) metadata.main.push_back(std::move(value));
  }
  std::string exif = magick_compat::ProfileBytes(image, "exif");
  if (exif.empty()) {
    exif = file.exif;
    if (file.exifTooLarge != 0) LogTooLarge("EXIF block", file.exifTooLarge);
  }
  if (exif.size() > kLargestMetadataBlock) {
    LogTooLarge("EXIF block", exif.size());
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
