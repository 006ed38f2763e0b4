// Conversion through the external page-splitting library.
#pragma once

#include <cstdint>
#include <string>

// Hands a private copy of the input to the external splitter (the library is not called
// when the copy cannot be made), and converts every page file it produces into the result,
// which is deleted just before the first page file and left alone when there is none. Cleans
// up. Returns 0 on success, else a failure code.
int32_t SplitWithExternalConverter(const std::string& sFileInput, const std::string& sFileResult);
