// The imaging library, loaded into the process only when the first conversion needs it: the
// copy, check and split paths never pay for starting it.
#include "convert/imaging_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <utility>

#include "core/job_settings.h"
#include "core/log.h"
#include "core/tiff_handlers.h"
#include "platform/dynamic_library.h"

namespace {

struct ImagingState {
  std::string programPath;               // empty: not given
  const ImagingEntry* linked = nullptr;  // an entry linked into the program: nothing to load
  const ImagingEntry* entry = nullptr;   // set once the library is loaded and started
  bool loadFailed = false;
  std::string loadError;
};

ImagingState& State() {
  static ImagingState state;
  return state;
}

TIFFExtendProc gPreviousTagExtender = nullptr;

// The imaging library's TIFF reader registers these two private tags with libtiff when it
// starts. Registering them from the first TIFF on keeps libtiff from reporting them as unknown
// fields in a file read before the library is loaded and not after. libtiff calls this for
// every directory of every handle and sorts its whole field table on each merge; a handle
// opened for writing never reads a tag from its file, so it is spared the merge (a split
// writes one such handle per page).
void ExtendKnownTags(TIFF* tif) {
  static const TIFFFieldInfo kPrivateTags[] = {
      {37724, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("PhotoshopLayerData")},
      {34118, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("Microscope")},
  };
  if (gPreviousTagExtender != nullptr) gPreviousTagExtender(tif);
  if (TIFFGetMode(tif) != O_RDONLY) return;
  TIFFMergeFieldInfo(tif, kPrivateTags, sizeof kPrivateTags / sizeof kPrivateTags[0]);
}

bool IsFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Finds, loads and checks the module; returns its entry, or nullptr with the reason.
const ImagingEntry* LoadImagingModule(std::string* error) {
  std::string folder;
  if (!ExecutableFolder(&folder, error)) return nullptr;
  const std::string name = TIFFNORM_IMAGING_MODULE_FILE;
  const std::string installed = folder + "/" TIFFNORM_IMAGING_MODULE_DIR "/" + name;
  const std::string beside = folder + "/" + name;
  std::string path;
  if (IsFile(installed)) {
    path = installed;
  } else if (IsFile(beside)) {
    path = beside;
  } else {
    *error =
        name + " is neither in " + folder + "/" TIFFNORM_IMAGING_MODULE_DIR " nor in " + folder;
    return nullptr;
  }
  uint32_t errorNumber = 0;
  void* library = LoadDynamicLibrary(path, &errorNumber, error);
  if (library == nullptr) return nullptr;
  void* symbol = FindLibraryEntry(library, TIFFNORM_IMAGING_ENTRY_SYMBOL, &errorNumber, error);
  if (symbol == nullptr) return nullptr;
  const auto entryFunction = reinterpret_cast<const ImagingEntry* (*)()>(symbol);
  const ImagingEntry* entry = entryFunction();
  if (entry == nullptr || entry->interfaceVersion != kImagingInterfaceVersion) {
    *error = path + " was built for another version of the program";
    return nullptr;
  }
  return entry;
}

void StartImaging(const ImagingEntry* entry) {
  ImagingState& state = State();
  entry->initialize(state.programPath.empty() ? nullptr : state.programPath.c_str());
  // Starting the library's TIFF support replaces libtiff's handlers with its own.
  InstallTiffHandlers();
  state.entry = entry;
}

// The started module's entry, loading and starting it on the first call; nullptr when it
// cannot be loaded (the reason is kept for the log).
const ImagingEntry* StartedImaging() {
  ImagingState& state = State();
  if (state.entry == nullptr && !state.loadFailed) {
    const ImagingEntry* entry =
        state.linked != nullptr ? state.linked : LoadImagingModule(&state.loadError);
    if (entry != nullptr) {
      StartImaging(entry);
    } else {
      state.loadFailed = true;
    }
  }
  return state.entry;
}

}  // namespace

void PrepareImaging(const char* programPath) {
  ImagingState& state = State();
  if (programPath != nullptr && state.programPath.empty()) state.programPath = programPath;
  static bool tagsExtended = false;
  if (!tagsExtended) {
    tagsExtended = true;
    gPreviousTagExtender = TIFFSetTagExtender(ExtendKnownTags);
  }
}

void UseLinkedImaging(const ImagingEntry* entry) { State().linked = entry; }

int32_t PagesAtOnce() {
  const ImagingEntry* entry = StartedImaging();
  if (entry == nullptr) return 1;
  const int32_t limit = entry->threadLimit();
  return limit < 1 ? 1 : (limit > kMostPagesAtOnce ? kMostPagesAtOnce : limit);
}

void ConvertImageForAppendInChild(std::string sFileInput, std::string sFilePage,
                                  void (*appendHere)()) {
  const ImagingEntry* entry = State().entry;
  entry->useOneThread();
  entry->convertImageForAppend(std::move(sFileInput), std::move(sFilePage), appendHere);
}

void ConvertImageOnDemand(std::string sFileInput, std::string sFileResult, int32_t nPageCount) {
  ImagingState& state = State();
  if (StartedImaging() == nullptr) {
    LogLine("The imaging library could not be loaded: ", state.loadError);
    nExitCode = 1;
    return;
  }
  state.entry->convertImage(std::move(sFileInput), std::move(sFileResult), nPageCount);
}
