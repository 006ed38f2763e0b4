// Page splitting mode: every page of a TIFF to a file of its own.
#pragma once

#include <cstdint>
#include <string>

// The page file of page nPage (counted from 0): sFileResult with its last "%d" replaced by
// the page number in decimal, or sFileResult itself when it has no "%d". The path is only
// text to search, never a format.
std::string PageFileName(const std::string& sFileResult, int32_t nPage);

// Writes every page of the input, in file order and losslessly, to PageFileName(sFileResult,
// k), each page file in the input's byte order. Opens and closes the input and each page file
// itself. Each page file is written under a private name beside it and put in place once
// complete (the input's mode less the umask), so a page file's name holds a whole page or what it
// held before, and a link planted there is replaced, never written through. The split stops
// at the first page that cannot be copied or written, leaving no file of it and the pages
// before it whole; libtiff's lines say why (a failed write in the system's words), or "The
// page file could not be put in place, the split stopped: " with the page file's name and the
// system's reason. Sets nExitCode to 1 when it stops on a failure (input cannot be opened, a
// page cannot be copied, written or put in place), and when a page file would be the
// input itself, which it logs as "The page file would be the input, the split stopped: " and
// the page file's name, and when something that is not a file is at a page file's name, which
// it leaves as it is and logs as "The page file is a device, not a file, the split stopped: "
// (or a named pipe, a folder, a socket) and the name. A next directory that cannot be read
// ends the mode like the end of the file, with every page before it written.
void SplitTiff(const std::string& sFileInput, const std::string& sFileResult);
