// A 64-bit hash of texts and of file contents, for telling whether something changed (not
// for security).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// FNV-1a, 64 bits, over the bytes of text: stable across machines and versions.
uint64_t HashText(const std::string& text);

// The kind of HashFileContent's hash, as records of it name it.
constexpr const char* kContentHashKind = "xxh3-64";

// XXH3 (xxHash's 64-bit XXH3_64bits, seed 0) of the whole content of the file at path, reading
// it once in large blocks: the same value as `xxhsum -H3` prints. Returns
// false, with the system's reason in *error when given, when the file cannot be read.
bool HashFileContent(const std::string& path, uint64_t* hash, std::string* error = nullptr);

// The value as 16 lowercase hexadecimal digits.
std::string HexDigits(uint64_t value);
