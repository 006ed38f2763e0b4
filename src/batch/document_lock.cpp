// Lock files created exclusively, with a safe take-over of a stale one.
#include "batch/document_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/file_ops.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The first words of a lock this process writes: "host pid ".
std::string OwnPrefix() { return HostName() + " " + std::to_string(::getpid()) + " "; }

bool HeldHere(const std::string& path) { return ReadText(path).rfind(OwnPrefix(), 0) == 0; }

// Creates the lock with this process's host and pid, the time and the document, in one write;
// errno tells why not.
bool CreateLock(const std::string& path, const ManifestEntry& entry) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = OwnPrefix() +
                           std::to_string(static_cast<long long>(std::time(nullptr))) + "\n" +
                           entry.sInput + "\t" + entry.sResult + "\n";
  const ssize_t written = ::write(fd, text.data(), text.size());
  // The system's reason for a failed write (ENOSPC on a full state folder); a short write
  // means the same.
  const int code = written < 0 ? errno : ENOSPC;
  ::close(fd);
  if (written == static_cast<ssize_t>(text.size())) return true;
  DeleteFile(path);
  errno = code;
  return false;
}

// A lock held by a process of this machine that no longer exists. A lock being written
// (no line end yet) is live.
bool IsStale(const std::string& text) {
  std::istringstream fields(text);
  std::string host;
  long long pid = 0;
  if (text.empty() || text.back() != '\n' || !(fields >> host >> pid) || host != HostName()) {
    return false;
  }
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// True when the file at path was last modified more than seconds ago.
bool IsOlderThan(const std::string& path, long seconds) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && std::time(nullptr) - info.st_mtime > seconds;
}

// Moves a stale lock aside under a name of this process, then checks that what moved is the
// stale lock that was read: another run may have taken it over in between, and then its fresh
// lock is put back.
bool TakeOver(const std::string& path, const std::string& staleText, const ManifestEntry& entry) {
  const std::string aside = path + ".stale." + HostName() + "." + std::to_string(::getpid());
  if (!RenameFile(path, aside)) return false;
  if (ReadText(aside) != staleText) {
    // Where a third run made a lock meanwhile the link fails, and that lock stands.
    ::link(aside.c_str(), path.c_str());
    DeleteFile(aside);
    return false;
  }
  DeleteFile(aside);
  return CreateLock(path, entry);
}

}  // namespace

std::string HostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

bool TakeDocumentLock(const std::string& stateFolder, const ManifestEntry& entry,
                      long takeOverAfter, std::string* error) {
  error->clear();
  const std::string path = DocumentLockPath(stateFolder, entry.sId);
  if (CreateLock(path, entry)) return true;
  if (errno != EEXIST) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = ReadText(path);
  const bool lost = takeOverAfter > 0 && IsOlderThan(path, takeOverAfter);
  return (lost || IsStale(text)) && TakeOver(path, text, entry);
}

void RefreshDocumentLock(const std::string& stateFolder, const std::string& id) {
  const std::string path = DocumentLockPath(stateFolder, id);
  if (HeldHere(path)) ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

std::string DocumentLockPath(const std::string& folder, const std::string& id) {
  return folder + "/" + id + ".lock";
}

void ReleaseDocumentLock(const std::string& stateFolder, const std::string& id) {
  // A lock taken over while this run was cut off from the storage is the new holder's.
  const std::string path = DocumentLockPath(stateFolder, id);
  if (HeldHere(path)) DeleteFile(path);
}

bool ReadDocumentLock(const std::string& stateFolder, const std::string& id, DocumentLock* lock) {
  const std::string path = DocumentLockPath(stateFolder, id);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const std::string text = ReadText(path);
  const size_t lineEnd = text.find('\n');
  std::istringstream fields(text.substr(0, lineEnd));
  fields >> lock->sHost >> lock->nPid;
  if (!(fields >> lock->nTaken)) lock->nTaken = static_cast<long long>(info.st_mtime);
  lock->nRefreshed = static_cast<long long>(info.st_mtime);
  if (lineEnd != std::string::npos) {
    const size_t documentEnd = text.find('\n', lineEnd + 1);
    if (documentEnd != std::string::npos) {
      lock->sDocument = text.substr(lineEnd + 1, documentEnd - lineEnd - 1);
    }
  }
  lock->bProcessGone = IsStale(text);
  return true;
}

long LockAgeSeconds(const std::string& text) {
  if (text.size() < 2 || text.size() > 10 ||
      text.find_first_not_of("0123456789") != text.size() - 1) {
    return -1;
  }
  const long count = std::strtol(text.c_str(), nullptr, 10);
  long unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return -1;
  }
  const long seconds = count * unit;
  return seconds >= kShortestTakeOverAge ? seconds : -1;
}
