// A private folder for ImageMagick's temporary files during one conversion.
#pragma once

#include <string>

// For its lifetime, ImageMagick writes its temporary files (the disk cache of a page beyond its
// memory limits, and the like) into a folder of their own, private to the user (0700), made
// in the run's scratch folder, or where the program made none, under $MAGICK_TEMPORARY_PATH,
// $MAGICK_TMPDIR or the temporary-files directory, the first that is set (see
// platform/temp_files.h). The folder is removed with everything in it at the end, failures
// included: ImageMagick keeps the file of a disk cache it could not extend until the library shuts
// down, which the program never asks of it. When no folder can be made, ImageMagick's own choice
// stands. Create it before the image, so that the image is released first.
class ImagingTempFolder {
 public:
  ImagingTempFolder();
  ~ImagingTempFolder();
  ImagingTempFolder(const ImagingTempFolder&) = delete;
  ImagingTempFolder& operator=(const ImagingTempFolder&) = delete;

 private:
  std::string path_;
};
