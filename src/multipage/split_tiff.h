// Page splitting mode: every page of a TIFF to a file of its own.
#pragma once

#include <string>

// Writes page k of the input, losslessly, to the result path with its last "%d" replaced by
// k (counted from 0). Logs nothing.
void SplitTiff(std::string sFileInput, std::string sFileResult);
