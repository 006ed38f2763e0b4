// The imaging code linked into the test program, with a way to see what a conversion is given.
#pragma once

#include <functional>
#include <string>

namespace linked_imaging {

// While an object of this class lives, every in-process conversion first hands the path of
// the file it is about to read (for a TIFF input: the page the page loop extracted) to
// onInput, then converts as usual when onInput returns true, and does nothing when it returns
// false. Not nested.
class InputWatch {
 public:
  explicit InputWatch(std::function<bool(const std::string&)> onInput);
  ~InputWatch();
  InputWatch(const InputWatch&) = delete;
  InputWatch& operator=(const InputWatch&) = delete;
};

// Whether the linked ImageMagick keeps the XMP packets it reads (see magick_compat::ReadsXmp).
bool ImagingReadsXmp();

}  // namespace linked_imaging
