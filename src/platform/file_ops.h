// File services the program needs from the operating system, over POSIX.
#pragma once

#include <string>

// Copies the file at from to to, replacing a file that exists there. A target that is the
// source itself (through any path) is refused and left intact. On failure a partly written
// target is removed and *error, when given, holds the system's reason.
bool CopyFileOverwrite(const std::string& from, const std::string& to,
                       std::string* error = nullptr);

// Deletes one file. Returns false when nothing was deleted.
bool DeleteFile(const std::string& path);

// True when both paths name the same existing file (also through links or another spelling),
// or are the same text.
bool SameFile(const std::string& a, const std::string& b);
