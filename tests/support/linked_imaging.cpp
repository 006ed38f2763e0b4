// The test program links the imaging code itself: in-process conversions use it directly
// instead of loading the module from beside the test program, where it is not. The entry
// handed to the program forwards to the linked one, so that a test can watch the inputs.
#include "support/linked_imaging.h"

#include <utility>

#include "convert/imaging_module.h"
#include "imaging/magick_compat.h"

namespace linked_imaging {
namespace {

std::function<bool(const std::string&)>& Watcher() {
  static std::function<bool(const std::string&)> watcher;
  return watcher;
}

void Initialize(const char* programPath) { tiffnorm_imaging_entry()->initialize(programPath); }

void ConvertWatched(const std::string& sFileInput, const std::string& sFileResult,
                    int32_t nPageCount) {
  if (Watcher() && !Watcher()(sFileInput)) return;
  tiffnorm_imaging_entry()->convertImage(sFileInput, sFileResult, nPageCount);
}

void ConvertForAppendWatched(const std::string& sFileInput, const std::string& sFilePage,
                             void (*appendHere)()) {
  if (Watcher() && !Watcher()(sFileInput)) return;
  tiffnorm_imaging_entry()->convertImageForAppend(sFileInput, sFilePage, appendHere);
}

// A watcher sees the pages this process converts, so while one is set the pages are converted
// one at a time, here, not in worker processes.
int32_t ThreadLimit() { return Watcher() ? 1 : tiffnorm_imaging_entry()->threadLimit(); }

void UseOneThread() { tiffnorm_imaging_entry()->useOneThread(); }

const ImagingEntry kWatchedEntry = {kImagingInterfaceVersion, &Initialize,  &ConvertWatched,
                                    &ConvertForAppendWatched, &ThreadLimit, &UseOneThread};

const bool kImagingLinked = (UseLinkedImaging(&kWatchedEntry), true);

}  // namespace

InputWatch::InputWatch(std::function<bool(const std::string&)> onInput) {
  Watcher() = std::move(onInput);
}

InputWatch::~InputWatch() { Watcher() = nullptr; }

bool ImagingReadsXmp() { return magick_compat::ReadsXmp(); }

}  // namespace linked_imaging
