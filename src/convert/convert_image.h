// Page conversion: one image file in, one TIFF page out.
#pragma once

#include <cstdint>
#include <string>

// Converts the first image of sFileInput to the requested colour mode, compression,
// resolution and paper size. nPageCount 1 or less writes sFileResult; 2 or more appends the
// page to it. A failed conversion is logged and sets nExitCode to 1.
void ConvertImage(std::string sFileInput, std::string sFileResult, int32_t nPageCount);

// Appends the single page of the TIFF sFilePage to sFileResult as a new last page, without
// recompressing it; the result is created when missing, in the page's byte order. A page whose
// samples are wider than 8 bits and in the other byte order than the existing result is
// refused, with an "Error in module " line. Opens and closes both files. A failed
// append leaves the result as it was (or absent) and sets nExitCode to 1; when libtiff
// reported nothing about the failure, one log line says so. Returns 1 on success, else 0.
int AppendPage(const std::string& sFilePage, const std::string& sFileResult);
