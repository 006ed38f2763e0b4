// Listing the entries of a folder, over POSIX.
#include "platform/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// d_type answers without a further call on most file systems; the others report DT_UNKNOWN.
bool IsDirectory(const std::string& folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  const std::string path = folder + "/" + entry.d_name;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string* error) {
  entries.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  int code = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      code = errno;
      break;
    }
    entries.push_back(FolderEntry{entry->d_name, IsDirectory(folder, *entry)});
  }
  ::closedir(dir);
  if (code != 0) {
    if (error != nullptr) *error = std::strerror(code);
    return false;
  }
  return true;
}
