// Page numbers of a TIFF built page by page.
#pragma once

#include <string>

// Makes every page of the TIFF at path say which page of how many it is: PageNumber (k, n)
// with k counted from 0, and, when there are several pages, the page bit of NewSubfileType
// (its other bits kept). A one-page file gets (0, 1) and its NewSubfileType is left as it is.
// The values are written in place, into the entries each page already has, so the file keeps
// its size and layout; a page without both entries (classic TIFF or BigTIFF, either byte
// order) fails. Writes no log line and no nExitCode. Returns false, with the reason in
// *error, when the file cannot be read or written or a page lacks an entry.
bool NumberPages(const std::string& path, std::string* error);
