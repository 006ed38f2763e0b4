// Temporary folders and private temporary files, over POSIX.
#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_ops.h"

namespace {

bool Fail(std::string* error, int code) {
  if (error != nullptr) *error = std::strerror(code);
  return false;
}

}  // namespace

std::string TempFilesDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::string ScratchFilesDirectory() {
  for (const char* name : {"MAGICK_TEMPORARY_PATH", "MAGICK_TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value) + "/";
  }
  return TempFilesDirectory();
}

namespace {

std::string& RunScratch() {
  static std::string* const folder = new std::string;
  return *folder;
}

}  // namespace

const std::string& RunScratchFolder() { return RunScratch(); }

void CreateRunScratchFolder() {
  std::string path;
  if (RunScratch().empty() && CreateUniqueFolder(ScratchFilesDirectory() + "tiffnorm-", &path)) {
    RunScratch() = path;
  }
}

void RemoveRunScratchFolder() {
  if (RunScratch().empty()) return;
  RemoveFolderTree(RunScratch());
  RunScratch().clear();
}

bool CreateFolder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) != 0) return Fail(error, errno);
  return true;
}

bool CreateUniqueFolder(const std::string& prefix, std::string* path, std::string* error) {
  std::string name = prefix + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return Fail(error, errno);
  *path = name;
  return true;
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool CreateStagingFolder(const std::string& path, std::string* staged) {
  const std::string folder = FolderPart(path);
  const std::string name = path.substr(folder.size());
  struct stat info {};
  if (name.empty() || name == "." || name == ".." ||
      (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
    return false;
  }
  std::string created;
  if (!CreateUniqueFolder(folder + ".tiffnorm-", &created)) return false;
  *staged = created + "/result.tif";
  return true;
}

bool RemoveFolderTree(const std::string& path) {
  std::error_code code;
  std::filesystem::remove_all(path, code);
  return !code;
}

bool RemoveEmptyFolder(const std::string& path, std::string* error) {
  if (::rmdir(path.c_str()) != 0) return Fail(error, errno);
  return true;
}

bool CopyFileToPrivateFile(const std::string& from, const std::string& to, std::string* error) {
  // Never waits for a source that is not a file (a named pipe, a terminal), nor copies one.
  const FileDescriptor in = OpenFileForReading(from);
  if (!in.IsOpen()) return Fail(error, errno);

  // Whatever already sits at this predictable name (a file, a link, a folder) stays as it is
  // and makes the exclusive create fail, so it can never redirect the write nor be taken for
  // the copy.
  FileDescriptor out = FileDescriptor::Open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out.IsOpen()) return Fail(error, errno);

  int code = CopyContents(in, out);
  if (!out.Close() && code == 0) code = errno;
  if (code != 0) {
    ::unlink(to.c_str());
    return Fail(error, code);
  }
  return true;
}
