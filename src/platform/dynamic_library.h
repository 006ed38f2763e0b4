// Loading a shared library at run time and finding an entry in it, over dlopen and dlsym.
#pragma once

#include <cstdint>
#include <string>

// The error numbers that callers log and that other programs may parse: the library did not
// load, and the entry was not found.
constexpr uint32_t kLibraryNotLoaded = 126;
constexpr uint32_t kEntryNotFound = 127;

// Loads the library by name. A bare file name goes through the system's ordinary search:
// LD_LIBRARY_PATH, the program's run path (its own folder), then the system folders. The
// handle is never closed by the program: the library stays loaded until the process ends.
// On failure returns nullptr, sets *errorNumber to kLibraryNotLoaded and keeps the loader's
// reason in *error when given. Logs nothing.
void* LoadDynamicLibrary(const std::string& name, uint32_t* errorNumber,
                         std::string* error = nullptr);

// Finds the entry of that name in a library from LoadDynamicLibrary. Without a library
// (nullptr) there is nothing to search and the entry counts as not found. On failure returns
// nullptr, sets *errorNumber to kEntryNotFound and keeps the reason in *error when given.
void* FindLibraryEntry(void* library, const std::string& entry, uint32_t* errorNumber,
                       std::string* error = nullptr);

// The folder that holds the running executable, with symbolic links resolved. Returns false
// and keeps the reason in *error when the system does not say.
bool ExecutableFolder(std::string* folder, std::string* error);
