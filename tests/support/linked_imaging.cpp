// The test program links the imaging code itself: in-process conversions use it directly
// instead of loading the module from beside the test program, where it is not.
#include "convert/imaging_module.h"

namespace {

const bool kImagingLinked = (UseLinkedImaging(tiffnorm_imaging_entry()), true);

}  // namespace
