// Hashes for change detection: FNV-1a for short texts, xxHash's XXH3 for file contents.
#include "platform/content_hash.h"

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;
}  // namespace

uint64_t HashText(const std::string& text) {
  uint64_t hash = kFnvOffset;
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= kFnvPrime;
  }
  return hash;
}

bool HashFileContent(const std::string& path, uint64_t* hash, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                 &XXH3_freeState);
  std::vector<unsigned char> buffer(size_t{1} << 20);
  int code = state && XXH3_64bits_reset(state.get()) == XXH_OK ? 0 : ENOMEM;
  while (code == 0) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) code = errno;
    if (got <= 0) break;
    XXH3_64bits_update(state.get(), buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
  if (code != 0) {
    if (error != nullptr) *error = std::strerror(code);
    return false;
  }
  *hash = XXH3_64bits_digest(state.get());
  return true;
}

std::string HexDigits(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int at = 15; at >= 0; --at, value >>= 4) text[static_cast<size_t>(at)] = kDigits[value & 15];
  return text;
}
