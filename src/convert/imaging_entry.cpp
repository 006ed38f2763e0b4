// The imaging module's exported entry: what the program calls once it has loaded the module.
#include "convert/convert_image.h"
#include "convert/imaging_module.h"
#include "imaging/imaging_setup.h"

extern "C" const ImagingEntry* tiffnorm_imaging_entry() {
  static const ImagingEntry entry = {
      kImagingInterfaceVersion, InitializeImaging,  ConvertImage,
      ConvertImageForAppend,    ImagingThreadLimit, UseOneImagingThread};
  return &entry;
}
