// Reads the positional command line into the job settings and logs them.
#pragma once

#include <cstdint>

#include "core/job_settings.h"

// Reads a number the way atoi reads well-formed text: leading white space, an optional sign,
// then digits up to the first other character; no digits give 0. Out-of-range values
// saturate instead of overflowing.
int32_t ParseLenientInt(const char* text);

// Fills gSettings from the positional arguments and logs them. Returns false, after logging
// "Missing arguments... ", when the command line has too few arguments for either mode.
bool ReadJobSettings(int argc, const char* const* argv);
