// Hashes for change detection: FNV-1a for short texts, a word-at-a-time mix for file contents.
#include "platform/content_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;
constexpr uint64_t kMixMultiplier = 0x9E3779B97F4A7C15ULL;

uint64_t Mix(uint64_t hash, uint64_t word) {
  hash ^= word;
  hash *= kMixMultiplier;
  return hash ^ (hash >> 29);
}

// Adds a block to the running hash, eight bytes at a time; the tail bytes one by one.
uint64_t HashBlock(uint64_t hash, const unsigned char* data, size_t size) {
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    hash = Mix(hash, word);
  }
  for (; at < size; ++at) hash = Mix(hash, data[at]);
  return hash;
}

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
  // Blocks are a multiple of eight bytes, so the words do not depend on where reads end.
  std::vector<unsigned char> buffer(size_t{1} << 20);
  uint64_t value = kFnvOffset, length = 0;
  size_t filled = 0;
  int code = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) code = errno;
    if (got > 0) filled += static_cast<size_t>(got);
    if (got <= 0 || filled == buffer.size()) {
      value = HashBlock(value, buffer.data(), filled);
      length += filled;
      filled = 0;
    }
    if (got <= 0) break;
  }
  ::close(fd);
  if (code != 0) {
    if (error != nullptr) *error = std::strerror(code);
    return false;
  }
  *hash = Mix(value, length);
  return true;
}

std::string HexDigits(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int at = 15; at >= 0; --at, value >>= 4) text[static_cast<size_t>(at)] = kDigits[value & 15];
  return text;
}
