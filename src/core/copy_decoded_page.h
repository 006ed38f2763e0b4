// The page copy's route for pages whose stored data libtiff cannot hand over as it is.
#pragma once

#include <tiffio.h>

// True for a page whose strips or tiles libtiff cannot read raw: old-style JPEG (Compression
// 6), which libtiff only decodes.
bool HasNoRawData(TIFF* source);

// Writes the source's current page into the destination's current directory decoded, as
// libtiff's RGBA interface gives its colours: 8-bit grey for a grey page, 8-bit RGB for any
// other, uncompressed, in the source's strip or tile layout and orientation (rows and columns
// as stored). The destination holds the page's tags already (CopyTiffDirectory's list); this
// sets those that say how the samples are stored and removes the ones that described the old
// encoding (YCbCr subsampling and coefficients, reference black and white, extra samples,
// transfer function). Returns 1 on success, 0 when the page cannot be decoded or written,
// reported through libtiff's error handler. Neither writes the directory nor closes a handle.
int CopyDecodedPage(TIFF* source, TIFF* destination);
