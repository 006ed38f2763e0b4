// Loading a shared library at run time and finding an entry in it, over dlopen and dlsym.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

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
