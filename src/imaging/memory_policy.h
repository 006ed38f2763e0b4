// How the large blocks that page images need are obtained from the system and handed back.
#pragma once

#include <cstddef>

// Gives every large allocation from malloc a mapping of its own, returned to the system when it
// is freed, so that a long document needs no more memory than its largest page. Call before an
// image is read; calling it again changes nothing.
void KeepLargeBlocksMapped();

// Blocks of this size and more get a mapping of their own from AcquireAlignedBlock.
constexpr size_t kMappedBlockThreshold = size_t{1} << 20;

// The size of a huge page (/sys/kernel/mm/transparent_hugepage/hpage_pmd_size, else 2 MiB).
size_t HugePageSize();

// True when the system offers transparent huge pages to a program that asks for them
// (/sys/kernel/mm/transparent_hugepage/enabled reads "always" or "madvise"). Read once.
bool HugePagesOffered();

// Returns a block of at least size bytes whose address is a multiple of alignment (a power
// of two; smaller than a pointer counts as a pointer), or null. A block of
// kMappedBlockThreshold bytes and more is a private anonymous mapping of its own, starting on
// a huge page boundary when it spans one and advised to use huge pages where the system offers
// them; a smaller one comes from the heap, as does a large one when the mapping fails.
// A mapping released earlier (a spare, see ReleaseAlignedBlock) that holds the block, starts
// on its boundary and is at most a quarter larger is handed out again instead of a new one.
// When a new mapping is made, spares go back to the system until the bytes mapped (in use and
// spare) are no more than one and a half times the most ever in use at once: memory stays
// within what the largest page needed, however many pages follow. Thread-safe. Release every block
// with ReleaseAlignedBlock.
void* AcquireAlignedBlock(size_t size, size_t alignment);

// Hands a block from AcquireAlignedBlock back: a mapping is kept as a spare for a later block
// while KeepReleasedBlocks is on, else goes back to the system at once; anything else goes to
// the heap with free(), so that a block from malloc or posix_memalign may be released here
// too. Null is ignored. Thread-safe.
void ReleaseAlignedBlock(void* block);

// Whether released mappings are kept as spares (off at start). Worth it where more pages
// follow; for a single page a spare only adds to the peak. Turning it off returns the spares.
void KeepReleasedBlocks(bool keep);

// Returns every spare mapping to the system.
void ReleaseSpareBlocks();

// The mappings that AcquireAlignedBlock has handed out and that are not yet released: how
// many, their bytes, the bytes of the spares, and the most bytes mapped at once (in use and
// spare) since the last ResetMappedBlockPeak.
struct MappedBlockUse {
  size_t blocks = 0;
  size_t bytes = 0;
  size_t spareBytes = 0;
  size_t peakBytes = 0;
};
MappedBlockUse MappedBlocksInUse();
// Starts a new peak from the bytes mapped now.
void ResetMappedBlockPeak();
