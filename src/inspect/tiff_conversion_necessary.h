// Decides whether a TIFF input must be converted or can be copied unchanged.
#pragma once

#include <cstdint>
#include <string>

// Reads the tags of the input's pages and compares them with the job settings, logging every
// tag it reads and every reason for conversion it finds: the resolution (a page stating only
// one of x and y has square pixels), the colour mode's compression and colour layout, a layout
// that archive readers take (compression, sample format and size, photometric, Group 3 EOL
// codes, whole strips or tiles), and the requested paper size in pixels. Returns true when
// conversion is necessary. nPageCount receives the number of pages read: reading stops at the end
// of the file (or at a directory libtiff cannot read), or at the end of the first page from page 2
// on once conversion is known to be necessary; so it is 1 exactly for a single readable page.
// A file libtiff cannot open gives false and 0, with nothing logged here. Opens and closes the
// file itself; does not write nExitCode (libtiff's errors do, through its handler).
bool TiffConversionNecessary(const std::string& sFileInput, int32_t& nPageCount);
