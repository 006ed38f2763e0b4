// The entry point of one job, from the command line to the process exit status.
#pragma once

#include <cstdint>
#include <string>

// Runs the job described by the command line and returns the process exit status.
int RunJob(int argc, const char* const* argv);

// The extension of a path: everything from its last "." on, the "." included; empty when the
// path has no ".".
std::string InputExtension(const std::string& path);

// True for ".tif" and ".tiff" in any mix of ASCII letter case.
bool IsTiffExtension(const std::string& extension);

// Maps nExitCode to a process exit status. POSIX keeps only the low 8 bits, so a non-zero
// code whose low byte is 0 would read as success: it becomes 1.
int ProcessExitStatus(int32_t code);
