// Lossless copy of one TIFF page between open files.
#pragma once

#include <tiffio.h>

// Copies the current directory of source into the current (new, empty) directory of
// destination: a fixed list of tags, then the stored strips or tiles byte for byte.
// Returns 1 on success, 0 on failure. Neither writes the destination's directory nor closes
// either handle.
int CopyTiffDirectory(TIFF* source, TIFF* destination);
