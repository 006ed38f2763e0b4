// Aligned blocks for pixel memory: alignment, the size at which a block becomes a mapping of
// its own, huge-page advice, and blocks handed back to the system.
#include "imaging/memory_policy.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMiB = size_t{1} << 20;

uintptr_t Address(const void* block) { return reinterpret_cast<uintptr_t>(block); }

// Writes a pattern over the whole block, one byte in every 512 and the last, and reads it back.
bool UsableFromEndToEnd(void* block, size_t size) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (size_t i = 0; i < size; i += 512) bytes[i] = static_cast<unsigned char>(i / 512 + 1);
  bytes[size - 1] = 0x5a;
  for (size_t i = 0; i + 1 < size; i += 512) {
    if (bytes[i] != static_cast<unsigned char>(i / 512 + 1)) return false;
  }
  return bytes[size - 1] == 0x5a;
}

// True when no page of the range is mapped in the process any more.
bool Unmapped(void* block, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> residency(1);
  for (size_t offset = 0; offset < size; offset += page) {
    errno = 0;
    if (mincore(static_cast<char*>(block) + offset, page, residency.data()) == 0) return false;
    if (errno != ENOMEM) return false;
  }
  return true;
}

// The VmFlags line of the mapping in /proc/self/smaps that holds the block.
std::string MappingFlags(const void* block) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    // A mapping's first line starts with its range, "from-to"; its other lines with a name.
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
      inside = Address(block) >= from && Address(block) < to;
    } else if (inside && line.compare(0, 8, "VmFlags:") == 0) {
      return line;
    }
  }
  return "";
}

}  // namespace

TEST(AlignedBlock, HonoursTheAlignmentAndMapsFromTheThresholdOn) {
  const struct {
    size_t size;
    bool mapped;
  } sizes[] = {
      {1, false},
      {4096, false},
      {kMappedBlockThreshold - 1, false},
      {kMappedBlockThreshold, true},
      {kMappedBlockThreshold + 1, true},
      {HugePageSize(), true},
      {HugePageSize() + 1, true},
      {5 * kMiB + 123, true},
  };
  const size_t alignments[] = {1, 16, 64, 4096, 65536};
  KeepReleasedBlocks(false);  // a single page's blocks go back at once
  const MappedBlockUse before = MappedBlocksInUse();
  for (const auto& s : sizes) {
    for (const size_t alignment : alignments) {
      SCOPED_TRACE("size " + std::to_string(s.size) + ", alignment " + std::to_string(alignment));
      void* block = AcquireAlignedBlock(s.size, alignment);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(Address(block) % alignment, 0u);
      EXPECT_EQ(Address(block) % sizeof(void*), 0u);
      EXPECT_TRUE(UsableFromEndToEnd(block, s.size));
      const MappedBlockUse held = MappedBlocksInUse();
      EXPECT_EQ(held.blocks, before.blocks + (s.mapped ? 1 : 0));
      if (s.mapped) {
        EXPECT_GE(held.bytes, before.bytes + s.size);
        // A block that spans a huge page starts on one, so that huge pages can back it.
        if (s.size >= HugePageSize()) {
          EXPECT_EQ(Address(block) % HugePageSize(), 0u);
        }
      }
      ReleaseAlignedBlock(block);
      EXPECT_EQ(MappedBlocksInUse().blocks, before.blocks);
      EXPECT_EQ(MappedBlocksInUse().bytes, before.bytes);
      if (s.mapped) {
        EXPECT_TRUE(Unmapped(block, s.size)) << "the mapping was kept";
      }
    }
  }
}

TEST(AlignedBlock, RefusesAnAlignmentThatIsNotAPowerOfTwo) {
  const size_t before = MappedBlocksInUse().blocks;
  EXPECT_EQ(AcquireAlignedBlock(64, 48), nullptr);
  EXPECT_EQ(AcquireAlignedBlock(2 * kMiB, 3 * 4096), nullptr);
  EXPECT_EQ(MappedBlocksInUse().blocks, before);
}

TEST(AlignedBlock, ReleasesHeapBlocksAndNullToo) {
  // What the imaging library may hand back: its own aligned blocks from before the methods
  // were installed, or nothing.
  const size_t before = MappedBlocksInUse().blocks;
  void* ownAligned = nullptr;
  ASSERT_EQ(posix_memalign(&ownAligned, 64, 3 * kMiB), 0);
  ReleaseAlignedBlock(ownAligned);
  ReleaseAlignedBlock(std::malloc(100));
  ReleaseAlignedBlock(nullptr);
  EXPECT_EQ(MappedBlocksInUse().blocks, before);  // and LeakSanitizer finds nothing left
}

TEST(AlignedBlock, LargeBlocksAreAdvisedToUseHugePagesWhereOffered) {
  if (!HugePagesOffered()) GTEST_SKIP() << "transparent huge pages are not offered here";
  const size_t size = 3 * HugePageSize() + 4096;
  void* block = AcquireAlignedBlock(size, 64);
  ASSERT_NE(block, nullptr);
  const std::string flags = MappingFlags(block);
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
  ReleaseAlignedBlock(block);
}

TEST(AlignedBlock, PeakFollowsTheMostBytesHeldAtOnce) {
  KeepReleasedBlocks(true);
  ReleaseSpareBlocks();
  ResetMappedBlockPeak();
  const size_t start = MappedBlocksInUse().bytes;
  void* first = AcquireAlignedBlock(2 * kMiB, 64);
  void* second = AcquireAlignedBlock(3 * kMiB, 64);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const size_t both = MappedBlocksInUse().bytes;
  EXPECT_EQ(both, start + 5 * kMiB);
  ReleaseAlignedBlock(first);
  ReleaseAlignedBlock(second);
  EXPECT_EQ(MappedBlocksInUse().peakBytes, both);
  EXPECT_EQ(MappedBlocksInUse().spareBytes, 5 * kMiB);
  ReleaseSpareBlocks();
  ResetMappedBlockPeak();
  EXPECT_EQ(MappedBlocksInUse().peakBytes, start);
}

TEST(AlignedBlock, ReleasedMappingsServeBlocksOfAboutTheirSize) {
  KeepReleasedBlocks(true);
  ReleaseSpareBlocks();
  const size_t size = 4 * kMiB;
  void* first = AcquireAlignedBlock(size, 64);
  ASSERT_NE(first, nullptr);
  ReleaseAlignedBlock(first);
  EXPECT_EQ(MappedBlocksInUse().spareBytes, size);
  EXPECT_FALSE(Unmapped(first, size)) << "a released mapping is kept for the next block";
  const struct {
    size_t size;
    bool reused;
  } cases[] = {
      {size, true},
      {size - size / 5, true},  // a fifth smaller: the spare is at most a quarter larger
      {size / 2, false},        // would keep twice the memory it uses
      {size + 4096, false},     // does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    void* block = AcquireAlignedBlock(c.size, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block == first, c.reused);
    EXPECT_TRUE(UsableFromEndToEnd(block, c.size));
    ReleaseAlignedBlock(block);
  }
  // The last, larger mapping took the memory beyond half as much again as the most in use:
  // the largest spare, the first block, went back to the system.
  EXPECT_TRUE(Unmapped(first, size));
  ReleaseSpareBlocks();
}

TEST(AlignedBlock, PageAfterPageReusesTheFirstPagesMappingsAndStaysFlat) {
  KeepReleasedBlocks(true);
  // A page's blocks as the imaging library takes them: the decoded page, a strip buffer
  // released before the resized images are taken, the resized page and its intermediate.
  // From the second page on every block is one of the first page's mappings; the first page
  // of a larger size maps its resized image anew, and the pages after it reuse that one. The
  // memory mapped never exceeds one and a half times the most held at once.
  ReleaseSpareBlocks();
  ResetMappedBlockPeak();
  const size_t start = MappedBlocksInUse().bytes;
  std::vector<void*> firstPage;
  size_t mostHeld = 0;
  for (int page = 0; page < 6; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const size_t resized = (page >= 4 ? 90 : 70) * kMiB;
    std::vector<void*> taken;
    const auto take = [&](size_t size) {
      taken.push_back(AcquireAlignedBlock(size, 64));
      mostHeld = std::max(mostHeld, MappedBlocksInUse().bytes - start);
      return taken.back();
    };
    void* decoded = take(31 * kMiB);
    ReleaseAlignedBlock(take(15 * kMiB));
    void* result = take(resized);
    ReleaseAlignedBlock(take(46 * kMiB));
    ReleaseAlignedBlock(decoded);
    ReleaseAlignedBlock(result);
    for (void* block : taken) ASSERT_NE(block, nullptr);
    if (page == 0) {
      firstPage = taken;
    } else {
      for (size_t i = 0; i < taken.size(); ++i) {
        const bool fresh = page == 4 && i == 2;
        EXPECT_EQ(std::find(firstPage.begin(), firstPage.end(), taken[i]) != firstPage.end(),
                  !fresh)
            << "block " << i;
      }
    }
    EXPECT_LE(MappedBlocksInUse().peakBytes - start, mostHeld + mostHeld / 2);
    if (page == 4) firstPage = taken;  // the larger page's blocks serve the pages after it
  }
  EXPECT_EQ(MappedBlocksInUse().bytes, start);
  ReleaseSpareBlocks();
  EXPECT_EQ(MappedBlocksInUse().spareBytes, 0u);
}

TEST(AlignedBlock, ThreadsAcquireAndReleaseAtOnce) {
  // The imaging library takes the buffers of its threads from several threads at once.
  const MappedBlockUse before = MappedBlocksInUse();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 10; ++round) {
        const size_t size = kMappedBlockThreshold + static_cast<size_t>(t * 4096 + round);
        void* block = AcquireAlignedBlock(size, 64);
        if (block == nullptr || !UsableFromEndToEnd(block, size)) ++failures[t];
        ReleaseAlignedBlock(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(MappedBlocksInUse().blocks, before.blocks);
  EXPECT_EQ(MappedBlocksInUse().bytes, before.bytes);
}
