// Page numbers of a TIFF built page by page.
#pragma once

#include <string>

// Makes every page of the TIFF at path say which page of how many it is: PageNumber (k, n)
// with k counted from 0, and, when there are several pages, the page bit of NewSubfileType
// (its other bits kept). A one-page file gets (0, 1) and its NewSubfileType is left as it is.
// The values are written in place, into the entries the pages already have (classic TIFF or
// BigTIFF, either byte order), so the file keeps its size and layout; an entry a page does not
// have stays absent. Writes no log line and no nExitCode. Returns false, with the reason in
// *error, when the file cannot be read or written or its directories cannot be followed.
bool NumberPages(const std::string& path, std::string* error);
