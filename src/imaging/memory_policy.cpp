// How the large blocks that page images need are obtained from the system and handed back.
#include "imaging/memory_policy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on glibc systems
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepLargeBlocksMapped() {
#if defined(__GLIBC__)
  // Besides its pixel blocks (AcquireAlignedBlock), a page conversion takes buffers of
  // megabytes from malloc: a decoded strip, histograms. glibc raises its mapping threshold
  // each time such a block is freed, so from the second page on they come from the heap,
  // whose high-water mark stays with the process and climbs as page after page leaves its
  // holes. A fixed threshold (glibc's own starting value; fixing it also stops the raising)
  // keeps every large buffer in a mapping that goes back to the system when its page is done.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

namespace {

constexpr const char* kHugePageSettings = "/sys/kernel/mm/transparent_hugepage/";

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t RoundUp(size_t value, size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// A released mapping kept for a later block.
struct SpareBlock {
  void* block;
  size_t length;
};

// The mapped blocks not yet released, by address, with their lengths, and the released ones
// kept for reuse. Never destroyed: the imaging library releases its last blocks while the
// process exits, after static objects may have gone.
struct MappedBlocks {
  std::mutex mutex;
  std::unordered_map<void*, size_t> lengths;
  size_t bytes = 0;           // in use
  size_t mostInUse = 0;       // the most bytes ever in use at once
  bool keepReleased = false;  // see KeepReleasedBlocks
  std::vector<SpareBlock> spares;
  size_t spareBytes = 0;
  size_t peakBytes = 0;  // the most bytes mapped at once since the last reset
};

MappedBlocks& Registry() {
  static MappedBlocks* const registry = new MappedBlocks;
  return *registry;
}

void* AcquireHeapBlock(size_t size, size_t alignment) {
  void* block = nullptr;
  return posix_memalign(&block, alignment, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

// Maps length bytes (a multiple of the page size) starting at a multiple of boundary (a
// power of two, a multiple of the page size); null when the system refuses.
void* MapAligned(size_t length, size_t boundary) {
  const size_t reserve = length + boundary - PageSize();
  if (reserve < length) return nullptr;
  void* base = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  // The reserve holds an aligned stretch of length bytes; what lies before and after it goes
  // back at once.
  const uintptr_t first = reinterpret_cast<uintptr_t>(base);
  const uintptr_t start = (first + boundary - 1) & ~(uintptr_t{boundary} - 1);
  const size_t head = start - first;
  const size_t tail = reserve - head - length;
  if (head != 0) munmap(base, head);
  // Alignment is arithmetic on the address, so the pointers are made from integers.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (tail != 0) munmap(reinterpret_cast<void*>(start + length), tail);
  return reinterpret_cast<void*>(start);  // NOLINT(performance-no-int-to-ptr)
}

void NotePeak(MappedBlocks& registry) {
  const size_t mapped = registry.bytes + registry.spareBytes;
  if (mapped > registry.peakBytes) registry.peakBytes = mapped;
}

// Hands out the smallest spare that holds length bytes, starts on boundary and is at most a
// quarter larger (a larger spare would keep memory that the block does not use); null when
// none fits. The caller holds the registry's lock.
void* TakeSpare(MappedBlocks& registry, size_t length, size_t boundary) {
  std::vector<SpareBlock>& spares = registry.spares;
  auto best = spares.end();
  for (auto spare = spares.begin(); spare != spares.end(); ++spare) {
    if (spare->length < length || spare->length - length > length / 4) continue;
    if ((reinterpret_cast<uintptr_t>(spare->block) & (boundary - 1)) != 0) continue;
    if (best == spares.end() || spare->length < best->length) best = spare;
  }
  if (best == spares.end()) return nullptr;
  const SpareBlock taken = *best;
  registry.lengths.emplace(taken.block, taken.length);  // may throw before anything changed
  spares.erase(best);
  registry.spareBytes -= taken.length;
  registry.bytes += taken.length;
  if (registry.bytes > registry.mostInUse) registry.mostInUse = registry.bytes;
  return taken.block;
}

}  // namespace

size_t HugePageSize() {
  static const size_t size = [] {
    std::ifstream file(std::string(kHugePageSettings) + "hpage_pmd_size");
    unsigned long long value = 0;
    // A power of two of at least 64 KiB, or the value is not believed.
    if (file >> value && value >= 65536 && (value & (value - 1)) == 0) {
      return static_cast<size_t>(value);
    }
    return size_t{2} << 20;
  }();
  return size;
}

bool HugePagesOffered() {
  static const bool offered = [] {
    std::ifstream file(std::string(kHugePageSettings) + "enabled");
    std::string line;
    std::getline(file, line);
    // The setting in force is the bracketed one: "always [madvise] never".
    return line.find("[always]") != std::string::npos ||
           line.find("[madvise]") != std::string::npos;
  }();
  return offered;
}

void* AcquireAlignedBlock(size_t size, size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  if (size < kMappedBlockThreshold) return AcquireHeapBlock(size, alignment);

  const size_t length = RoundUp(size, PageSize());
  if (length < size) return nullptr;
  // A block that spans a huge page starts on a huge page boundary, so that all of it but the
  // last partial huge page can be backed by huge pages.
  size_t boundary = length >= HugePageSize() ? HugePageSize() : PageSize();
  if (alignment > boundary) boundary = alignment;
  MappedBlocks& registry = Registry();
  try {
    std::lock_guard<std::mutex> lock(registry.mutex);
    void* spare = TakeSpare(registry, length, boundary);
    if (spare != nullptr) return spare;
  } catch (...) {
    // No room to note the spare as taken: a new mapping is tried instead.
  }
  void* block = MapAligned(length, boundary);
  if (block == nullptr) return AcquireHeapBlock(size, alignment);
#if defined(MADV_HUGEPAGE)
  // Advice only: where it is not taken, the block is backed by ordinary pages.
  if (length >= HugePageSize() && HugePagesOffered()) madvise(block, length, MADV_HUGEPAGE);
#endif
  std::vector<SpareBlock> unwanted;
  try {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.lengths.emplace(block, length);
    registry.bytes += length;
    if (registry.bytes > registry.mostInUse) registry.mostInUse = registry.bytes;
    // The spares that would take the memory mapped beyond half as much again as the most ever
    // in use go back, largest first. A page takes some blocks only after it has released
    // others (a decoded strip before its resized images), so the sum of the blocks of one page
    // is more than it holds at once, and all of them are kept for the next.
    std::sort(registry.spares.begin(), registry.spares.end(),
              [](const SpareBlock& a, const SpareBlock& b) { return a.length < b.length; });
    const size_t mostMapped = registry.mostInUse + registry.mostInUse / 2;
    while (!registry.spares.empty() && registry.bytes + registry.spareBytes > mostMapped) {
      unwanted.push_back(registry.spares.back());
      registry.spareBytes -= registry.spares.back().length;
      registry.spares.pop_back();
    }
    NotePeak(registry);
  } catch (...) {
    munmap(block, length);
    return nullptr;
  }
  for (const SpareBlock& spare : unwanted) munmap(spare.block, spare.length);
  return block;
}

void ReleaseAlignedBlock(void* block) {
  if (block == nullptr) return;
  MappedBlocks& registry = Registry();
  size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto found = registry.lengths.find(block);
    if (found != registry.lengths.end()) {
      length = found->second;
      registry.lengths.erase(found);
      registry.bytes -= length;
    }
  }
  if (length != 0) {
    // Kept mapped for the next block of about its size: the next page's images are the same
    // sizes as this page's, and a block already backed by memory costs no page faults and no
    // zeroing by the system.
    bool kept = false;
    try {
      std::lock_guard<std::mutex> lock(registry.mutex);
      if (registry.keepReleased) {
        registry.spares.push_back({block, length});
        registry.spareBytes += length;
        kept = true;
      }
    } catch (...) {
    }
    if (!kept) munmap(block, length);
  } else {
    std::free(block);
  }
}

MappedBlockUse MappedBlocksInUse() {
  MappedBlocks& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  MappedBlockUse use;
  use.blocks = registry.lengths.size();
  use.bytes = registry.bytes;
  use.spareBytes = registry.spareBytes;
  use.peakBytes = registry.peakBytes;
  return use;
}

void ResetMappedBlockPeak() {
  MappedBlocks& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.peakBytes = registry.bytes + registry.spareBytes;
}

void KeepReleasedBlocks(bool keep) {
  MappedBlocks& registry = Registry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.keepReleased = keep;
  }
  if (!keep) ReleaseSpareBlocks();
}

void ReleaseSpareBlocks() {
  MappedBlocks& registry = Registry();
  std::vector<SpareBlock> spares;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    spares.swap(registry.spares);
    registry.spareBytes = 0;
    registry.mostInUse = registry.bytes;
  }
  for (const SpareBlock& spare : spares) munmap(spare.block, spare.length);
}
