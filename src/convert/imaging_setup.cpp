// Start-up of the imaging library.
#include "convert/imaging_setup.h"

#include <Magick++.h>

void InitializeImaging(const char* programPath) {
  static bool initialized = false;
  if (initialized) return;
  initialized = true;
  Magick::InitializeMagick(programPath);
  // Loading the TIFF coder now lets it install its own libtiff handlers before the program
  // replaces them; otherwise the first TIFF the library touches would take libtiff's
  // messages away from the log for the rest of the run.
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  (void)MagickCore::GetMagickInfo("TIFF", exception);
  exception = MagickCore::DestroyExceptionInfo(exception);
}

int32_t ImagingThreadLimit() {
  const MagickCore::MagickSizeType limit =
      MagickCore::GetMagickResourceLimit(MagickCore::ThreadResource);
  if (limit < 1) return 1;
  return limit > 1024 ? 1024 : static_cast<int32_t>(limit);
}

void UseOneImagingThread() { MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, 1); }
