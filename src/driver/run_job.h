// The entry point of one job, from the command line to the process exit status.
#pragma once

#include <cstdint>
#include <string>

// Runs the job described by the command line and returns the process exit status. Sets
// nExitCode to 0, logs the settings, refuses (exit 1) a result that is the input file itself,
// deletes an old result file, installs the libtiff handlers and dispatches the input to exactly
// one branch. A rejected command line gives 1 whatever nExitCode holds; otherwise the status
// is ProcessExitStatus(nExitCode) once the branch has returned.
int RunJob(int argc, const char* const* argv);

// The extension of a path: everything from its last "." on, the "." included; empty when the
// path has no ".".
std::string InputExtension(const std::string& path);

// True for ".tif" and ".tiff" in any mix of ASCII letter case.
bool IsTiffExtension(const std::string& extension);

// Maps nExitCode to a process exit status. POSIX keeps only the low 8 bits, so a non-zero
// code whose low byte is 0 would read as success: it becomes 1.
int ProcessExitStatus(int32_t code);
