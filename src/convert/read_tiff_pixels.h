// Pages of TIFF layouts that ImageMagick's reader misreads, decoded with libtiff instead.
#pragma once

#include <Magick++.h>

#include <string>

// When image was read from a TIFF whose first page has a layout ImageMagick misreads (YCbCr
// without JPEG compression, 2- or 4-bit min-is-white grey, signed integer samples, alpha in
// separate planes) or an orientation other than top-left (which ImageMagick applies in part
// to some layouts), decodes that page with libtiff, in the order the file stores its rows and
// columns, and puts its pixels into image, which keeps
// its size and every other attribute (density, units, compression, format, file size); the
// image's type is then judged again from the new pixels. Any other input is left as it is.
// libtiff's messages during this decode are kept out of the log. The decode's buffers are taken
// from ImageMagick's memory resource, a band of rows at a time (see ReserveDecodeMemory).
// Throws Magick::ErrorCorruptImage, saying why, when such a page cannot be decoded faithfully
// (Group 3 data without EOL codes among them, which ImageMagick reads as garbage), and
// Magick::ErrorResourceLimit when the memory limit cannot hold one band; writes no nExitCode.
void ReplaceMisreadTiffPixels(Magick::Image& image, const std::string& sFileInput);

// When image was read from a TIFF whose first page states one resolution only (the other tag
// missing or 0, which ImageMagick reads as 72), gives image square pixels: the stated
// resolution in both directions. Any other input is left as it is. Writes no log line and no
// nExitCode.
void SquareOneSidedResolution(Magick::Image& image, const std::string& sFileInput);
