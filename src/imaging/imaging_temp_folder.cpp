// A private folder for ImageMagick's temporary files during one conversion.
#include "imaging/imaging_temp_folder.h"

#include <Magick++.h>

#include "platform/temp_files.h"

namespace {

// ImageMagick's registry key for the folder of its temporary files; it comes before the
// environment variables.
constexpr const char* kTemporaryPathKey = "temporary-path";

// Inside the run's own scratch folder when there is one, so that what a worker killed alone
// leaves is removed with it at the end of the run.
std::string BaseFolder() {
  const std::string& run = RunScratchFolder();
  return run.empty() ? ScratchFilesDirectory() : run + "/";
}

}  // namespace

ImagingTempFolder::ImagingTempFolder() {
  std::string path;
  if (!CreateUniqueFolder(BaseFolder() + "tiffnorm-magick-", &path)) return;
  MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
  const bool set = MagickCore::SetImageRegistry(MagickCore::StringRegistryType, kTemporaryPathKey,
                                                path.c_str(), exception) != MagickCore::MagickFalse;
  exception = MagickCore::DestroyExceptionInfo(exception);
  if (set) {
    path_ = path;
  } else {
    RemoveFolderTree(path);
  }
}

ImagingTempFolder::~ImagingTempFolder() {
  if (path_.empty()) return;
  (void)MagickCore::DeleteImageRegistry(kTemporaryPathKey);
  RemoveFolderTree(path_);
}
