// Temporary folders and private temporary files, over POSIX.
#pragma once

#include <string>

// The temporary-files directory: $TMPDIR when it is set and not empty, else /tmp; the text
// always ends with "/".
std::string TempFilesDirectory();

// The folder for large scratch files such as ImageMagick's pixel caches: $MAGICK_TEMPORARY_PATH,
// $MAGICK_TMPDIR or the temporary-files directory, the first that is set and not empty; the
// text always ends with "/".
std::string ScratchFilesDirectory();

// The run's own scratch folder, made once at the start of a run by CreateRunScratchFolder:
// the temporary folders of the run and of its worker processes are made inside it, so that
// RemoveRunScratchFolder at the end removes whatever any of them left (a worker killed alone,
// a run ended by a signal). Empty when the program made none (then folders are made directly
// in ScratchFilesDirectory).
const std::string& RunScratchFolder();
// Makes the run's scratch folder (0700) in ScratchFilesDirectory, named "tiffnorm-" and six
// random characters; without one (the folder cannot be made there) the run goes on as before.
void CreateRunScratchFolder();
// Removes the run's scratch folder with everything in it.
void RemoveRunScratchFolder();

// Creates one folder level, readable by its owner only (0700). Fails, keeping the system's
// reason in *error when given, when the folder exists or cannot be made.
bool CreateFolder(const std::string& path, std::string* error = nullptr);

// Creates a new folder private to the user (0700) named prefix + six random characters, and
// gives its path in *path. Fails, keeping the system's reason in *error when given, when no
// such folder can be made.
bool CreateUniqueFolder(const std::string& prefix, std::string* path, std::string* error = nullptr);
// Creates a folder private to the user (0700) in the folder of path, named ".tiffnorm-" and six
// random characters, to write path's file in before it is put in place; gives in *staged the
// counterpart of path inside it (the folder, "/", and the short name "result.tif", so that
// names made by adding to it fit whatever the length of path's own name). Fails, writing
// nothing, when path has no file name, names a folder, or the folder cannot be made there.
bool CreateStagingFolder(const std::string& path, std::string* staged);

// The folder part of path: everything before its last "/", that "/" included; empty for a
// bare file name.
std::string FolderPart(const std::string& path);

// Removes a folder with everything in it, links not followed. Returns false when something
// could not be removed.
bool RemoveFolderTree(const std::string& path);
// Removes a folder that is empty; fails, with the system's reason, otherwise.
bool RemoveEmptyFolder(const std::string& path, std::string* error = nullptr);

// Copies from into a new file at to, private to the user (0600); a source that is not a regular
// file is refused without waiting for it (see OpenFileForReading). Anything already at to (a
// file, a link, a folder) makes the copy fail and is left untouched: it is neither followed,
// nor overwritten, nor removed. On failure nothing of the copy is left and *error, when given,
// holds the system's reason.
bool CopyFileToPrivateFile(const std::string& from, const std::string& to,
                           std::string* error = nullptr);
