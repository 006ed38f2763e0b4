// What the input of a conversion carries besides its pixels, taken for its converted page.
#pragma once

#include <Magick++.h>

#include <string>
#include <vector>

#include "core/page_metadata.h"

// The metadata of the input image as read from sFileInput: for a TIFF, its first directory's
// (read with libtiff, see ReadPageMetadata); for any other file, the EXIF, XMP, IPTC and
// Photoshop profiles ImageMagick read (see ReadExifBlockMetadata), and a PNG's EXIF and XMP
// and a JPEG's XMP read from the file where ImageMagick gives none. Those four profiles are
// removed from image, so that the page is written with the metadata once, by
// WithInputMetadata. What is left behind is logged there; nExitCode is untouched.
PageMetadata TakeInputMetadata(Magick::Image& image, const std::string& sFileInput);

// The encoded page rewritten with metadata (see WithPageMetadata).
std::vector<char> WithInputMetadata(std::vector<char> page, const PageMetadata& metadata);
