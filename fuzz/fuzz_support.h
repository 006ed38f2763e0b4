// Shared plumbing of the fuzz targets: a silenced log, the program's libtiff handlers, and
// a private temporary file that holds the current input for code that opens inputs by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// Sends std::cout and std::cerr to a sink that formats but keeps nothing, and installs the
// program's libtiff message handlers. Safe to call on every input; works once.
void PrepareProcess();

// Writes the bytes to this process's private temporary file (0600, under $TMPDIR or /tmp, named
// with the extension given on first use) and returns its path. The file is removed when the
// process exits normally.
const std::string& WriteInputFile(const uint8_t* data, size_t size, const char* extension);

}  // namespace fuzzsupport
