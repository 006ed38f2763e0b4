// Lossless copy of one TIFF page between open files.
#pragma once

#include <tiffio.h>

// Copies the current directory of source into the current (new, empty) directory of
// destination: a fixed list of tags (the page's layout, its description and fax tags, and
// everything a reader needs to decode its pixels and colours), then the stored strips or
// tiles byte for byte, never decoded; a page libtiff cannot hand over raw (old-style JPEG) is
// written decoded instead (see CopyDecodedPage). Returns 1 on success, 0 on failure: samples wider
// than 8 bits whose byte order differs from the destination's (refused before anything is copied),
// no working buffer, byte counts missing, a stored size larger than the source file, or a
// failed raw read or write (the destination then holds the tags and the strips before the
// failing one). Neither writes the destination's directory nor closes or moves either handle.
// Every failure but missing byte counts is reported through libtiff's error handler, which
// sets nExitCode; missing byte counts give "tiffsplit: strip byte counts are missing" (or
// "tile") on standard error only and leave nExitCode alone.
int CopyTiffDirectory(TIFF* source, TIFF* destination);
