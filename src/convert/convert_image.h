// Page conversion: one image file in, one TIFF page out.
#pragma once

#include <cstdint>
#include <string>

// Converts the first image of sFileInput to the requested colour mode, compression,
// resolution and paper size. nPageCount 1 or less writes sFileResult; 2 or more appends the
// page to it. A failed conversion is logged and sets nExitCode to 1.
void ConvertImage(std::string sFileInput, std::string sFileResult, int32_t nPageCount);
