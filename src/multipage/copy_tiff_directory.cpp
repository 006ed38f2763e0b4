// Placeholder until this operation is built: it fails.
#include "multipage/copy_tiff_directory.h"

int CopyTiffDirectory(TIFF*, TIFF*) { return 0; }
