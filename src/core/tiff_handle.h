// Ownership of libtiff handles.
#pragma once

#include <tiffio.h>

#include <memory>
#include <string>

// Closes its handle with TIFFClose, which also writes a pending directory of a write handle.
using TiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// Opens path with libtiff in the given mode ("r", "w", "a", with libtiff's byte-order letters
// "b" or "l" after "w" or "a"); empty on failure, which is always reported through libtiff's
// error handler: libtiff's own message, or, where libtiff fails without one (a header that
// points at no directory), "<path>; No TIFF directory to read". "w" creates or empties the
// file, "a" adds pages to it (creating it when missing); both gather their writes in memory
// and report a failed write with the system's reason (see core/buffered_tiff_output.h). A file is
// never mapped into memory: one cut short while it is read gives a read error, not a crash. "r"
// refuses, without waiting for it, anything that is not a regular file (a named pipe, a
// device, a folder): "TIFFOpen; <path>: a named pipe, not a file".
TiffHandle OpenTiff(const std::string& path, const char* mode);

// Creates a new TIFF for writing beside path, under a private name of its own (see
// CreateFileBeside) given in *staged, to be put in place at path once complete
// (PutFileInPlace); mode and buffering as "w" above, and libtiff's messages name it path.
// Empty on failure, which is reported through libtiff's error handler under path's name.
TiffHandle CreateTiffBeside(const std::string& path, const char* mode, std::string* staged);

// Creates path as a private temporary TIFF (owner only, a link at that name not followed) and
// opens it for writing in mode ("w", "wb" or "wl"), buffered as "w" above; empty on failure,
// which is reported through libtiff's error handler.
TiffHandle CreatePrivateTiff(const std::string& path, const char* mode = "w");

// The mode that creates a file for writing (access 'w') or appending ('a') in the byte order
// of source: "wb", "wl", "ab" or "al". A page copied raw from source must go into a file of its
// own byte order to decode to the same samples. Appending to an existing file takes plain "a":
// libtiff misreads a file of the other byte order under such a letter.
std::string ModeInByteOrderOf(char access, TIFF* source);

// Releases a write handle without writing its pending directory. TIFFClose would otherwise
// flush the half-built page into the file; switching the handle to read-only first makes
// TIFFClose skip the flush while still freeing everything the handle holds.
void CloseTiffWithoutWriting(TiffHandle& handle);
