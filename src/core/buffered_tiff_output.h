// A libtiff write handle over a file descriptor, with the file's bytes gathered in memory and
// written in large pieces.
#pragma once

#include <tiffio.h>

#include <string>

// libtiff writes a new file in many small pieces (the header, each strip, each directory entry
// array), each after a seek of its own; for a page of thousands of one-row strips that is
// thousands of system calls. This handle gathers the writes in a buffer of up to 1 MiB and
// writes it out with one call when libtiff moves elsewhere, when the buffer is full and when the
// handle is closed; seeks cost nothing. What ends up in the file is exactly what libtiff wrote.
//
// Opens a TIFF for writing on fd, a descriptor open for reading and writing, under the name
// used in libtiff's messages, in mode: "w" (fd on an empty file), or "a" to add pages to the
// file fd holds, each with an optional byte-order letter ("wb", "al"). On success the handle
// owns fd and TIFFClose closes it; on failure returns nullptr and fd is still the caller's. The
// first write that fails is reported through libtiff's error handler with the system's reason,
// "<name>; Write error: <reason>" (libtiff's own message about it does not say why), whether
// it fails while libtiff waits for it or when the handle is closed; once only.
TIFF* OpenBufferedTiffOutput(int fd, const std::string& name, const char* mode = "w");
