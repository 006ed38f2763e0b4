// A small file system that fills, mounted for the test process and the programs it starts.
#pragma once

#include <cstddef>
#include <string>

namespace testenv {

// Mounts a tmpfs of the given size over the folder at path, in a mount namespace of the test
// process's own (as root; otherwise in a user namespace where the system allows one): the
// mount is seen only by this process and the programs it starts, and goes with them. When
// neither is possible, mounted() is false and reason() says why, for the test to skip.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Fills the file system with the file name until only bytes are free. False on failure.
  bool LeaveFree(const std::string& name, size_t bytes) const;

 private:
  std::string path_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace testenv
