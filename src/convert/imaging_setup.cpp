// Start-up of the imaging library.
#include "convert/imaging_setup.h"

#include <Magick++.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include "convert/magick_compat.h"
#include "platform/memory_policy.h"

void InitializeImaging(const char* programPath) {
  static bool initialized = false;
  if (initialized) return;
  initialized = true;
  // The library takes a page's pixel cache and its working images as aligned blocks, tens of
  // megabytes each, written from end to end soon after they are taken. Blocks of a megabyte
  // and more become mappings of their own, backed by huge pages where the system offers them,
  // which turns tens of thousands of page faults a page into a few thousand. A released block
  // is kept for the next page's images, which are mostly the same sizes, so that a page after
  // the first costs hardly any faults or zeroing; spares beyond what the largest page needed
  // at once go back to the system, so memory stays flat from page to page.
  // Installed before the library starts, so that every aligned block is released the way it
  // was acquired; the general allocation methods stay the library's own.
  MagickCore::SetMagickAlignedMemoryMethods(AcquireAlignedBlock, ReleaseAlignedBlock);
  Magick::InitializeMagick(programPath);
  // Loading the TIFF coder now lets it install its own libtiff handlers before the program
  // replaces them; otherwise the first TIFF the library touches would take libtiff's
  // messages away from the log for the rest of the run.
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  (void)MagickCore::GetMagickInfo("TIFF", exception);
  exception = MagickCore::DestroyExceptionInfo(exception);
}

namespace {

// Whether MAGICK_THREAD_LIMIT or a policy ("resource" domain, name "thread") sets the thread
// resource.
bool ThreadLimitChosen() {
  if (std::getenv("MAGICK_THREAD_LIMIT") != nullptr) return true;
  char* policy = MagickCore::GetPolicyValue("resource:thread");
  if (policy == nullptr) return false;
  MagickCore::DestroyString(policy);
  return true;
}

// The cores this process may run on.
MagickCore::MagickSizeType CoresAvailable() {
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return static_cast<MagickCore::MagickSizeType>(CPU_COUNT(&cores));
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<MagickCore::MagickSizeType>(online) : 1;
}

}  // namespace

// Left to its default, the resource is as many threads as cores on either library version.
int32_t ImagingThreadLimit() {
  const MagickCore::MagickSizeType limit =
      magick_compat::kDefaultThreadLimitKeepsACore && !ThreadLimitChosen()
          ? CoresAvailable()
          : MagickCore::GetMagickResourceLimit(MagickCore::ThreadResource);
  if (limit < 1) return 1;
  return limit > 1024 ? 1024 : static_cast<int32_t>(limit);
}

void UseOneImagingThread() { MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, 1); }
