// The imaging library, loaded into the process only when the first conversion needs it.
#pragma once

#include <cstdint>
#include <string>

// What the imaging module offers the program. The program checks interfaceVersion before it
// calls anything, so a module built from other sources is refused instead of misused.
struct ImagingEntry {
  uint32_t interfaceVersion;
  // Starts the imaging library once per process; the program's libtiff handlers are
  // installed again afterwards, since the library installs its own while starting.
  void (*initialize)(const char* programPath);
  // ConvertImage, with the contract stated in convert/convert_image.h.
  void (*convertImage)(std::string sFileInput, std::string sFileResult, int32_t nPageCount);
  // ConvertImageForAppend, with the contract stated in convert/convert_image.h.
  void (*convertImageForAppend)(std::string sFileInput, std::string sFilePage,
                                void (*appendHere)());
  // The imaging library's thread resource (MAGICK_THREAD_LIMIT, the policy file, else the
  // number of cores on either library version), at least 1.
  int32_t (*threadLimit)();
  // Makes the imaging library use one thread from now on.
  void (*useOneThread)();
};

constexpr uint32_t kImagingInterfaceVersion = 2;

// The module's one exported symbol, found by name after loading.
#define TIFFNORM_IMAGING_ENTRY_SYMBOL "tiffnorm_imaging_entry"
extern "C" const ImagingEntry* tiffnorm_imaging_entry();

// Remembers the program path for the imaging library and teaches libtiff the two private tags
// that the library's TIFF reader knows (34118 and 37724), so that libtiff reads every file
// alike, and logs alike, whether or not a conversion has loaded the library yet. Call once at
// the start of a run, before any TIFF is opened; calling it again changes nothing.
void PrepareImaging(const char* programPath);

// Makes conversions use an entry linked into this program instead of loading the module (the
// test program links the imaging code itself).
void UseLinkedImaging(const ImagingEntry* entry);

// How many pages of a document are converted at once: the imaging library's thread resource,
// at most kMostPagesAtOnce; 1 when the module cannot be loaded. Loads and starts the module on
// the first call, without a log line (a conversion logs its failure to load).
int32_t PagesAtOnce();
constexpr int32_t kMostPagesAtOnce = 64;

// In a child process that converts one page: makes the imaging library use one thread and
// converts through the module's ConvertImageForAppend (see convert/convert_image.h). The
// module must have been loaded (PagesAtOnce above 1 shows that it was).
void ConvertImageForAppendInChild(std::string sFileInput, std::string sFilePage,
                                  void (*appendHere)());

// Converts through the imaging module's ConvertImage (see convert/convert_image.h), loading
// and starting the module on the first call. The module is looked for in the installed
// program's library folder (given to the build as a path relative to the executable's folder),
// then beside the executable (the build tree), never where the environment or the working
// folder would choose. When it cannot be
// loaded, logs "The imaging library could not be loaded: <reason>" and sets nExitCode to 1,
// on this call and every later one.
void ConvertImageOnDemand(std::string sFileInput, std::string sFileResult, int32_t nPageCount);
