// Whether a warning of ImageMagick's read says that the page's data is damaged.
#include "convert/damaged_data_warning.h"

bool IsDamagedDataWarning(const Magick::Warning& warning) {
  // Magick++ throws the most severe of the read's warnings and nests the others in it.
  for (const Magick::Exception* each = &warning; each != nullptr; each = each->nested()) {
    if (dynamic_cast<const Magick::WarningCorruptImage*>(each) != nullptr) return true;
  }
  return false;
}
