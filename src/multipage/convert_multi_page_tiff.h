// Page-by-page conversion of a TIFF input.
#pragma once

#include <cstdint>
#include <string>

// Extracts each page losslessly into a temporary file beside the result, converts it and
// appends it to the result; falls back to the external splitter when an error is reported.
// Once the last page is in, every page appended says which page of how many it is
// (NumberAppendedPages). Returns 0, or -1 / -2 when a page could not be extracted.
int ConvertMultiPageTiff(const std::string& sFileInput, const std::string& sFileResult,
                         int32_t nPageCount);
