// Whether a page's Group 3 fax data has the EOL codes that readers need to decode it.
#pragma once

#include <tiffio.h>

// True when the first strip (or tile) of the current page opens with an EOL code: at least
// eleven 0 bits, then a 1, after any fill bits, in the page's fill order. Group 3 data without
// EOL codes cannot be decoded by libtiff nor by the readers that follow the standard. Reads a
// few raw bytes; the caller makes sure the first strip lies within the file, so that the read
// reports no error.
bool Group3OpensWithEol(TIFF* tif);
