// A tmpfs mounted in a mount namespace of the test process's own.
#include "support/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace testenv {
namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.close();
  return static_cast<bool>(file);
}

// Gives the process a mount namespace of its own, once; empty on success, else the reason.
std::string EnterPrivateMounts() {
  static std::string outcome = [] {
    if (::unshare(CLONE_NEWNS) != 0) {
      const int asRoot = errno;
      // Without the right to mount here, a user namespace may still give it.
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("no mount namespace: ") + std::strerror(asRoot) + "; " +
               std::strerror(errno);
      }
      if (!WriteText("/proc/self/setgroups", "deny") ||
          !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return std::string("the user namespace could not be set up");
      }
    }
    // Mounts made here must not reach the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return outcome;
}

}  // namespace

SmallFileSystem::SmallFileSystem(const std::string& path, size_t bytes) : path_(path) {
  reason_ = EnterPrivateMounts();
  if (!reason_.empty()) return;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallFileSystem::LeaveFree(const std::string& name, size_t bytes) const {
  struct statvfs info {};
  if (!mounted_ || ::statvfs(path_.c_str(), &info) != 0) return false;
  const size_t available = static_cast<size_t>(info.f_bavail) * info.f_frsize;
  if (available < bytes) return false;
  const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::vector<char> zeros(available - bytes, '\0');
  const bool written =
      ::write(fd, zeros.data(), zeros.size()) == static_cast<ssize_t>(zeros.size());
  return ::close(fd) == 0 && written;
}

}  // namespace testenv
