// Decides whether a TIFF input must be converted or can be copied unchanged.
#pragma once

#include <cstdint>
#include <string>

// Reads the tags of the input's pages and compares them with the job settings, logging every
// tag it reads and every reason for conversion it finds. Returns true when conversion is
// necessary; nPageCount receives the number of pages read (see the implementation for when
// it stops early). Opens and closes the file itself; does not write nExitCode.
bool TiffConversionNecessary(const std::string& sFileInput, int32_t& nPageCount);
