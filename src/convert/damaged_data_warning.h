// Whether a warning of ImageMagick's read says that the page's data is damaged.
#pragma once

#include <Magick++.h>

// True when the warning, or one nested in it, is ImageMagick's corrupt-image warning: its
// decoders raise it for data that ends early ("Premature end of JPEG file"), for corrupt data
// ("Corrupt JPEG data: ...") and for an image that could not be loaded at all. Other warnings
// (an unknown tag, metadata that does not parse) leave the page as it is.
bool IsDamagedDataWarning(const Magick::Warning& warning);
