// What the input of a conversion carries besides its pixels, taken for its converted page.
#include "convert/input_metadata.h"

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

PageMetadata FromProfiles(const Magick::Image& image) {
  PageMetadata metadata;
  for (const ProfileTag& entry : kProfileTags) {
    const std::string bytes = magick_compat::ProfileBytes(image, entry.profile);
    if (bytes.empty()) continue;
    if (bytes.size() > kLargestMetadataBlock) {
      LogLine("Metadata left behind: the ", BlockName(entry.tag), " of ", bytes.size(),
              " bytes is larger than ", kLargestMetadataBlock);
      continue;
    }
    MetadataValue value;
    if (MakeMainBlock(entry.tag, bytes, &value)) metadata.main.push_back(std::move(value));
  }
  const std::string exif = magick_compat::ProfileBytes(image, "exif");
  if (!exif.empty()) ReadExifBlockMetadata(exif, &metadata);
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
    metadata = FromProfiles(image);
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
