// Ownership of libtiff handles.
#include "driver/tiff_handle.h"

#include <fcntl.h>

void CloseTiffWithoutWriting(TiffHandle& handle) {
  if (!handle) return;
  TIFFSetMode(handle.get(), O_RDONLY);
  handle.reset();
}
