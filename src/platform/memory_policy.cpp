// Allocation policy for the large pixel buffers of page conversion.
#include "platform/memory_policy.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepLargeBlocksMapped() {
#if defined(__GLIBC__)
  // A page image takes tens of megabytes. glibc raises its mapping threshold each time such a
  // block is freed, so from the second page on the pixel buffers come from the heap, whose
  // high-water mark stays with the process and climbs as page after page leaves its holes. A
  // fixed threshold (glibc's own starting value; fixing it also stops the raising) keeps every
  // large buffer in a mapping that goes back to the system when its page is done.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}
