// How the C library hands out the large blocks that page images need.
#pragma once

// Gives every large allocation a mapping of its own, returned to the system when it is freed,
// so that a long document needs no more memory than its largest page. Call before an image is
// read; calling it again changes nothing.
void KeepLargeBlocksMapped();
