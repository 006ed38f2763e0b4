// A private folder for ImageMagick's temporary files during one conversion.
#include "imaging/imaging_temp_folder.h"

#include <Magick++.h>

#include <cstdlib>

#include "platform/temp_files.h"

namespace {

// ImageMagick's registry key for the folder of its temporary files; it comes before the
// environment variables.
constexpr const char* kTemporaryPathKey = "temporary-path";

std::string BaseFolder() {
  for (const char* name : {"MAGICK_TEMPORARY_PATH", "MAGICK_TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value) + "/";
  }
  return TempFilesDirectory();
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
