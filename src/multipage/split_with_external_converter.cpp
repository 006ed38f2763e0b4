// Conversion through the external page-splitting library: the library writes the input's
// pages as files into a fresh temporary folder, and each file is converted and appended.
#include "multipage/split_with_external_converter.h"

#include <ctime>
#include <vector>

#include "convert/imaging_module.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "multipage/page_pipeline.h"
#include "platform/dynamic_library.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "platform/run_ending.h"
#include "platform/temp_files.h"

namespace {

// The library's entry: input copy, folder (no trailing separator), then 1, 0 and 1.
using PlexarEntry = int32_t (*)(const char*, const char*, int32_t, int32_t, int32_t);

// The folder's name carries the time in seconds, so it is unique to the second only: a second
// process in the same second fails to create it and leaves the first one's folder alone.
std::string TemporaryFolderPath() {
  return TempFilesDirectory() + "corvane_Orvel_" +
         std::to_string(static_cast<long long>(std::time(nullptr)));
}

// Writes the failure line without a line end (the next output continues it) and gives the
// code back as the step's result.
int32_t SplitFailed(int32_t code) {
  LogPiece("Orvel Splitting failed with error :", code);
  return code;
}

// The names of the files (not folders) in the folder, in the listing's order; the listing is
// not sorted, so the pages reach the result in the order the file system gives.
bool ListPageFiles(const std::string& folder, std::vector<std::string>& names) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, entries)) return false;
  for (const FolderEntry& entry : entries) {
    if (!entry.bDirectory) names.push_back(entry.sName);
  }
  return true;
}

// Deletes the files (not sub-folders) in the folder.
void DeletePageFiles(const std::string& folder) {
  std::vector<std::string> names;
  ListPageFiles(folder, names);
  for (const std::string& name : names) DeleteFile(folder + "/" + name);
}

// Converts and deletes the page files that the library left in the folder, in the listing's
// order. The split holds
// every page of the input, so its pages replace the result: the file is deleted just before
// the first page file is converted, and only then, so a split without page files leaves the
// result as it was (with the pages a page loop converted before falling back). Returns the
// step's result: 1 when there was no page file, else what the conversions left in nExitCode,
// which is cleared first so the error that caused a fallback does not survive it, while a
// page that fails to convert does.
int32_t ConvertPageFiles(const std::string& folder, const std::string& sFileResult) {
  std::vector<std::string> names;
  if (!ListPageFiles(folder, names) || names.empty()) return SplitFailed(1);
  nExitCode = 0;
  DeleteFile(sFileResult);
  // Several page files may be converted at once; each still shows its lines at its turn.
  const int32_t atOnce = names.size() > 1 ? PagesAtOnce() : 1;
  PagePipeline pipeline(sFileResult, 2);
  size_t added = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    while (added < names.size() && (added == i || pipeline.RoomAhead(atOnce))) {
      const std::string page = folder + "/" + names[added];
      ++added;
      pipeline.Add({static_cast<int>(added), page, page, {}, 0, std::nullopt});
      if (atOnce > 1) pipeline.StartLast(page);
    }
    ThrowIfEnding();  // between pages: a signal ends the run here
    // The file name starts the line that page conversion writes first.
    LogPiece(names[i]);
    pipeline.TakeUpNext();
  }
  return nExitCode;
}

// Loads the library and finds its entry, logging each failure; nullptr when either failed.
PlexarEntry LoadPlexar(int32_t& status) {
  uint32_t errorNumber = 0;
  void* library = LoadDynamicLibrary("Plexar.dll", &errorNumber);
  if (library == nullptr) {
    status = 1;
    LogLine("Could not load the dynamic library Plexar.dll", errorNumber);
  }
  // Looked up even without a library, so that its line follows the load failure's.
  void* entry = FindLibraryEntry(library, "PlexarSameName", &errorNumber);
  if (entry == nullptr) {
    LogLine("Could not locate the function.Found issue with Orvel ", errorNumber);
    return nullptr;
  }
  return reinterpret_cast<PlexarEntry>(entry);
}

// Steps after the folder exists (or failed to): load, copy, split, convert. Returns the
// step's result.
int32_t SplitAndConvert(const std::string& sFileInput, const std::string& sFileResult,
                        const std::string& folder, int32_t status) {
  PlexarEntry plexarSameName = LoadPlexar(status);
  if (plexarSameName == nullptr || status != 0) return SplitFailed(1);

  // The copy lies beside the folder, named like it with "input.tif" appended. Without a copy
  // of our own the library is not called: whatever sits at that name instead (another
  // person's document, a link to one) must never be split into the result.
  const std::string inputCopy = folder + "input.tif";
  std::string reason;
  OwnTemporaryPath(inputCopy);
  if (!CopyFileToPrivateFile(sFileInput, inputCopy, &reason)) {
    ReleaseTemporaryPath(inputCopy);  // what sits at that name is not the run's
    LogLine("Could not make the input copy for the splitter: ", inputCopy, ": ", reason);
    return SplitFailed(1);
  }
  status = plexarSameName(inputCopy.c_str(), folder.c_str(), 1, 0, 1);
  DeleteFile(inputCopy);
  ReleaseTemporaryPath(inputCopy);
  if (status != 0) {
    // A library that fails part way may leave the pages it wrote before the failure; they
    // are not converted, and they must not keep the folder from being removed.
    DeletePageFiles(folder);
    return SplitFailed(status);
  }

  return ConvertPageFiles(folder, sFileResult);
}

}  // namespace

// Logs "Trying to split with Orvel", then the failure lines of the steps that fail. Writes
// nExitCode only on the converting path (cleared, then what page conversion sets), which is
// also the only path that deletes the result, before appending the split's pages. Creates
// the temporary folder (0700) and removes it at the end unless the library left a sub-folder
// in it; the input copy (0600) and every page file are deleted once used, and the files a
// failing library left are deleted unconverted. The library is never unloaded.
int32_t SplitWithExternalConverter(const std::string& sFileInput, const std::string& sFileResult) {
  LogLine("Trying to split with Orvel");
  const std::string folder = TemporaryFolderPath();
  int32_t status = 0;
  const bool created = CreateFolder(folder);
  if (created) OwnTemporaryPath(folder);
  if (!created) {
    status = 1;
    LogLine("Could not create the temporary folder :", folder);
  }
  status = SplitAndConvert(sFileInput, sFileResult, folder, status);
  if (created) {
    RemoveEmptyFolder(folder);
    ReleaseTemporaryPath(folder);
  }
  return status;
}
