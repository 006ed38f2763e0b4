// Loading a shared library at run time and finding an entry in it, over dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string LoaderError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

void* LoadDynamicLibrary(const std::string& name, uint32_t* errorNumber, std::string* error) {
  ::dlerror();  // drop a stale message so the one kept below belongs to this call
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *errorNumber = kLibraryNotLoaded;
    if (error != nullptr) *error = LoaderError("the library could not be loaded");
  }
  return library;
}

void* FindLibraryEntry(void* library, const std::string& entry, uint32_t* errorNumber,
                       std::string* error) {
  // dlsym treats a null handle as "search every loaded object", so it must not see one.
  if (library == nullptr) {
    *errorNumber = kEntryNotFound;
    if (error != nullptr) *error = "no library is loaded to search for " + entry;
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(library, entry.c_str());
  if (address == nullptr) {
    *errorNumber = kEntryNotFound;
    if (error != nullptr) *error = LoaderError("the entry was not found");
  }
  return address;
}

bool ExecutableFolder(std::string* folder, std::string* error) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    *error = length < 0 ? std::string("/proc/self/exe: ") + std::strerror(errno)
                        : std::string("/proc/self/exe: the path is too long");
    return false;
  }
  const std::string executable(path, static_cast<size_t>(length));
  *folder = executable.substr(0, executable.rfind('/'));
  if (folder->empty()) *folder = "/";
  return true;
}
