// Listing the entries of a folder, over POSIX.
#pragma once

#include <string>
#include <vector>

struct FolderEntry {
  std::string sName;  // the entry's file name, without the folder
  bool bDirectory;    // a folder, "." and ".." included; links are not followed
};

// Lists every entry of the folder in the order the file system returns them, "." and ".."
// included. Returns false, with the system's reason in *error when given, when the folder
// cannot be read; entries then holds what was read before the failure.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries,
                std::string* error = nullptr);
