// Conversion through the external page-splitting library.
#pragma once

#include <cstdint>
#include <string>

// Hands the input to the external splitter, converts and appends every page file it
// produces, and cleans up. Returns 0 on success, else a failure code.
int32_t SplitWithExternalConverter(std::string sFileInput, std::string sFileResult);
