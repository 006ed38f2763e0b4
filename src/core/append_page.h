// Appending one single-page TIFF to a result file as its new last page.
#pragma once

#include <string>

// Appends the single page of the TIFF sFilePage to sFileResult as a new last page, without
// recompressing it; the result is created when missing, in the page's byte order. A page whose
// samples are wider than 8 bits and in the other byte order than the existing result is
// refused, with an "Error in module " line. Every page of the result then says which page of
// how many it is (see NumberPages); a result whose pages cannot be numbered keeps the page
// but is logged as such and sets nExitCode to 1. Opens and closes both files. A failed
// append, a write that fails when the result is closed included (its "Error in module " line
// gives the system's reason), leaves the result as it was (or absent) and sets nExitCode to 1;
// when libtiff reported nothing about the failure, one log line says so. Returns 1 on success,
// else 0: the page is then not in the result.
int AppendPage(const std::string& sFilePage, const std::string& sFileResult);
