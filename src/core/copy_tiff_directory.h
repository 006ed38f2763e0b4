// Lossless copy of one TIFF page between open files.
#pragma once

#include <tiffio.h>

// Copies the current directory of source into the current (new, empty) directory of
// destination: a fixed list of tags, then the stored strips or tiles byte for byte, never
// decoded. Returns 1 on success, 0 on failure: no working buffer, byte counts missing, a
// stored size larger than the source file, or a failed raw read or write (the destination
// then holds the tags and the strips before the failing one). Neither writes the
// destination's directory nor closes or moves either handle. Its only output is
// "tiffsplit: strip byte counts are missing" (or "tile") on standard error; it does not touch
// nExitCode (libtiff's own reports go through the installed handlers).
int CopyTiffDirectory(TIFF* source, TIFF* destination);
