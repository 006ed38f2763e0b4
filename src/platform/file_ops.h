// File services the program needs from the operating system, over POSIX.
#pragma once

#include <string>

#include "platform/file_descriptor.h"

// What is at path when it is neither a regular file nor a symbolic link (a link is not
// followed): "a folder", "a named pipe", "a device" or "a socket"; empty for a file, a link or
// nothing at all.
std::string NotAFileAt(const std::string& path);

// Opens the file at path for reading without ever waiting for it: the open itself does not wait
// (a named pipe nobody writes to, a terminal), and what it opened is kept only when it is a
// regular file, whose reads then wait as usual. Returns the open descriptor, with the file's
// permission bits in *permissions when given. Otherwise an unopened one with errno set: the
// open's failure, or EINVAL (EISDIR for a folder) for something that is not a file, what it is
// then given in *kind (see NotAFileAt) when given.
FileDescriptor OpenFileForReading(const std::string& path, std::string* kind = nullptr,
                                  unsigned* permissions = nullptr);

// The mode a copy of a file with these permission bits gets, as cp gives it: the bits less the
// process's umask.
unsigned CopyMode(unsigned permissions);

// Copies the file at from to to, replacing a file that exists there; the copy gets from's mode
// less the umask (CopyMode). A source or a target that is not a regular file is refused
// without waiting for it (see OpenFileForReading), and a target that is the source itself
// (through any path) is refused and left intact. On failure a partly written target is removed
// and *error, when given, holds the system's reason.
bool CopyFileOverwrite(const std::string& from, const std::string& to,
                       std::string* error = nullptr);

// Copies the file at from into a new file beside to (CreateFileBeside), given in *staged, to
// be put in place at to once the caller decides (PutFileInPlace). The source is opened as
// OpenFileForReading opens it, and its permission bits are given in *permissions. On failure
// nothing is left and *error, when given, holds the system's reason.
bool CopyFileBeside(const std::string& from, const std::string& to, std::string* staged,
                    unsigned* permissions, std::string* error = nullptr);

// Writes size bytes to path, creating or replacing the file. With ownerOnly the file is a
// private temporary one: readable and writable by its owner only, and a link planted at that
// name is not followed. On failure nothing is left at path and *error, when given, holds the
// system's reason.
bool WriteFileBytes(const std::string& path, const void* data, size_t size, bool ownerOnly,
                    std::string* error = nullptr);

// Creates or truncates a private temporary file (owner only, links not followed) and returns
// its open descriptor for writing, or -1 with errno set.
int CreatePrivateFile(const std::string& path);

// Creates a file that lives in memory only, with no name in any folder, open for reading and
// writing; gone with its last descriptor. Returns the descriptor, or -1 with errno set.
int CreateMemoryFile();

// Creates a new file for writing in the folder of path, under a private name of its own
// (".tiffnorm-" and six random characters, owner only), to be put in place at path once it is
// complete (PutFileInPlace). Returns its open descriptor and its name in *staged, or -1 with
// errno set.
int CreateFileBeside(const std::string& path, std::string* staged);

// Gives the complete file staged the permission bits less the umask (CopyMode) and renames it
// to path, replacing what is there: a link at path is replaced, never followed. Something at
// path that is not a file (see NotAFileAt) is refused and left as it is. On failure staged is
// removed and *error, when given, holds the system's reason (or what is at path, ", not a
// file").
bool PutFileInPlace(const std::string& staged, const std::string& path, unsigned permissions,
                    std::string* error = nullptr);

// Copies everything readable from the descriptor in to the descriptor out; 0 on success, else
// the failing call's errno.
int CopyContents(const FileDescriptor& in, const FileDescriptor& out);

// Gives the file at from the name to, replacing what is at to (a link there is replaced, not
// followed). Returns false when nothing was renamed, with the system's reason in *error when
// given.
bool RenameFile(const std::string& from, const std::string& to, std::string* error = nullptr);

// Deletes one file. Returns false when nothing was deleted.
bool DeleteFile(const std::string& path);

// True when both paths name the same existing file (also through links or another spelling),
// or are the same text.
bool SameFile(const std::string& a, const std::string& b);

// Makes a write beyond the process's file-size limit (ulimit -f) fail with "File too large"
// instead of ending the process by signal, so that the failure reaches the log.
void FailWritesBeyondFileSizeLimit();
