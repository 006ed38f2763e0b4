// Whether a warning of ImageMagick's read says that the page's data is damaged.
#pragma once

#include <Magick++.h>

// True when the warning, or one nested in it, is ImageMagick's corrupt-image warning: its
// decoders raise it for data that ends early ("Premature end of JPEG file") and for corrupt
// data ("Corrupt JPEG data: ..."). Other warnings (an unknown tag, metadata that does not
// parse) say nothing of the pixels.
bool IsDamagedDataWarning(const Magick::Warning& warning);
