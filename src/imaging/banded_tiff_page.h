// Big TIFF pages shrunk in bands: decoded strip by strip and resized as they are decoded, so
// that the page is never held at full size.
#pragma once

#include <Magick++.h>

#include <cstddef>
#include <memory>
#include <string>

// The first page of a TIFF file, open with libtiff, of a layout that is decoded in bands here:
// 8-bit grey (min-is-black or min-is-white), RGB, or YCbCr compressed as JPEG; one plane,
// stored in strips, without extra samples, with rows top to bottom. ImageMagick's reader gives
// such a page the values decoded here (JPEG pages too: it reads them through libtiff's RGB
// conversion).
struct BandedTiffPage;
struct BandedTiffPageDeleter {
  void operator()(BandedTiffPage* page) const;
};
using BandedTiffPagePtr = std::unique_ptr<BandedTiffPage, BandedTiffPageDeleter>;

// The page of path when it has such a layout and is big enough to be worth it: its pixels at
// full size would take ImageMagick more than a quarter of its memory limit, and never less than
// 64 MiB would pass for that. Null for any other file, and for one libtiff cannot open (no
// message: the whole-page read then reports what is wrong).
BandedTiffPagePtr OpenBandedTiffPage(const std::string& path);

// Decodes the page and shrinks it to toWidth x toHeight (no larger than the page either way)
// with the Lanczos filter that ImageMagick's resize takes for a shrink, holding only the rows
// the filter spans. pinged is the page as ImageMagick pinged it (attributes, no pixels), of the
// same size; the shrunk page takes its attributes and waits for ResizePage. Sets *inputType to
// the type the input is judged to have: a grey layout is grey; a colour layout is bilevel when
// every pixel is black or white, grey when every pixel is grey, else true colour. Returns
// false, doing nothing, when pinged is not that page as libtiff sees it (another size, alpha,
// not a TIFF) or the size asked for is no shrink. Throws Magick::ErrorCorruptImage, saying
// why, when libtiff cannot decode the page.
bool ShrinkInBands(BandedTiffPage& page, const Magick::Image& pinged, size_t toWidth,
                   size_t toHeight, MagickCore::ImageType* inputType);

// Resizes image to geometry ("WxH!"): when a page shrunk in bands waits for that size, image
// takes its pixels (keeping its own resolution, units and options) and the page stops waiting;
// otherwise ImageMagick's resize.
void ResizePage(Magick::Image& image, const std::string& geometry);

// Whether a shrunk page waits for its resize.
bool ShrunkPageWaiting();

// Drops a shrunk page that no resize took.
void DropShrunkPage();
