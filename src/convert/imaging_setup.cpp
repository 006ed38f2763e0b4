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
