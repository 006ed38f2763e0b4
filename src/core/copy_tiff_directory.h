// Lossless copy of one TIFF page between open files.
#pragma once

#include <tiffio.h>

#include <string>

#include "core/page_metadata.h"

// Copies the current directory of source into the current (new, empty) directory of
// destination: a fixed list of tags (the page's layout, its description and fax tags, and
// everything a reader needs to decode its pixels and colours), the page's metadata as
// ReadPageMetadata reads it (its texts, XMP, IPTC and Photoshop blocks, EXIF and GPS
// directories; what is left behind is logged there), then the stored strips or tiles byte for
// byte, never decoded; a page libtiff cannot hand over raw (old-style JPEG) is written decoded
// instead (see CopyDecodedPage). Returns 1 on success, 0 on failure: samples wider than 8 bits
// whose byte order differs from the destination's (refused before anything is copied),
// no working buffer, byte counts missing, a stored size larger than the source file, or a
// failed raw read or write (the destination then holds the tags and the strips before the
// failing one). Neither writes the destination's directory nor closes or moves either handle.
// Every failure but missing byte counts is reported through libtiff's error handler, which
// sets nExitCode; missing byte counts give "tiffsplit: strip byte counts are missing" (or
// "tile") on standard error only and leave nExitCode alone.
int CopyTiffDirectory(TIFF* source, TIFF* destination);

// CopyTiffDirectory with the page's metadata given rather than read from source: source gives
// the layout, the tags of the fixed list and the stored pixels, metadata the texts, blocks and
// EXIF and GPS directories (its texts replace those of source). Results as CopyTiffDirectory.
int CopyTiffDirectoryWith(TIFF* source, TIFF* destination, const PageMetadata& metadata);

// The single-page TIFF page (as an encoder wrote it) rewritten with metadata: the page's layout
// and stored pixels unchanged, its EXIF entries restated for its own size (see
// RestateForNewPixels), the metadata's texts and blocks set and its EXIF and GPS directories
// written. Returns page unchanged when metadata is empty, and also, with one log line
// ("Metadata left behind: ..."), when the rewrite fails; libtiff's messages about the rewrite
// stay out of the log.
std::string WithPageMetadata(std::string page, PageMetadata metadata);
