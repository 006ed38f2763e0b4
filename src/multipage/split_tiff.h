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
// itself. Sets nExitCode to 1 when it stops on a failure (input or page file cannot be
// opened, a page cannot be copied: reported through libtiff's handlers), and when a page file
// would be the input itself, which it logs as "The page file would be the input, the split
// stopped: " and the page file's name. A next directory that cannot be read ends the mode
// like the end of the file, with every page before it written.
void SplitTiff(const std::string& sFileInput, const std::string& sFileResult);
