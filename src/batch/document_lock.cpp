// Lock files created exclusively, with a safe take-over of a stale one.
#include "batch/document_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Creates the lock with this process's host and pid; errno tells why not.
bool CreateLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = HostName() + " " + std::to_string(::getpid()) + "\n";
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

// Moves a stale lock aside under a name of this process, then checks that what moved is the
// stale lock that was read: another run may have taken it over in between, and then its fresh
// lock is put back.
bool TakeOver(const std::string& path, const std::string& staleText) {
  const std::string aside = path + ".stale." + HostName() + "." + std::to_string(::getpid());
  if (!RenameFile(path, aside)) return false;
  if (ReadText(aside) != staleText) {
    // Where a third run made a lock meanwhile the link fails, and that lock stands.
    ::link(aside.c_str(), path.c_str());
    DeleteFile(aside);
    return false;
  }
  DeleteFile(aside);
  return CreateLock(path);
}

}  // namespace

std::string HostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

bool TakeDocumentLock(const std::string& stateFolder, const std::string& id, std::string* error) {
  error->clear();
  const std::string path = DocumentLockPath(stateFolder, id);
  if (CreateLock(path)) return true;
  if (errno != EEXIST) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = ReadText(path);
  return IsStale(text) && TakeOver(path, text);
}

std::string DocumentLockPath(const std::string& folder, const std::string& id) {
  return folder + "/" + id + ".lock";
}

void ReleaseDocumentLock(const std::string& stateFolder, const std::string& id) {
  DeleteFile(DocumentLockPath(stateFolder, id));
}
