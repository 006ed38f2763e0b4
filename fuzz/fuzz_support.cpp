// Shared plumbing of the fuzz targets.
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <vector>

#include "core/tiff_handlers.h"

namespace fuzzsupport {
namespace {

// Accepts everything and keeps nothing, so the log is still formatted on every input.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

std::string gInputPath;

void RemoveInputFile() {
  if (!gInputPath.empty()) ::unlink(gInputPath.c_str());
}

}  // namespace

void PrepareProcess() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  // Never destroyed: the standard streams flush into it at exit, after static destructors.
  static NullBuffer* sink = new NullBuffer;
  std::cout.rdbuf(sink);
  std::cerr.rdbuf(sink);
  InstallTiffHandlers();
}

const std::string& WriteInputFile(const uint8_t* data, size_t size, const char* extension) {
  if (gInputPath.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/tiffnorm-fuzz-XXXXXX";
    pattern += extension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::string(extension).size()));
    if (fd < 0) std::abort();
    ::close(fd);
    gInputPath = name.data();
    std::atexit(RemoveInputFile);
  }
  const int fd = ::open(gInputPath.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(fd, data + done, size - done);
    if (written <= 0) std::abort();
    done += static_cast<size_t>(written);
  }
  ::close(fd);
  return gInputPath;
}

}  // namespace fuzzsupport
