// The bilevel step: a page made black and white at half its range, stretched to full contrast
// first only when it has contrast to stretch.
#pragma once

#include <Magick++.h>

// The least spread of intensities, in levels of 0 to 255, that a page is stretched over: the
// faint text of a faded page spreads over 40 levels and more, a blank page, grey or white,
// spreads over a few levels of noise, a black page too. Fewer levels than this are taken as
// the page as it is.
constexpr int kLeastStretchedSpread = 32;

// The spread of the page's intensities in levels of 0 to 255: from the level that the
// darkest 0.15% of the pixels reach to the one that the lightest 0.05% reach, the levels
// the stretch maps to black and to white. The page is read a band of rows at a time.
int IntensitySpread(Magick::Image& image);

// Makes the page grey, then black and white at half its range without dithering, marked
// bilevel for the Group 4 writer. A page whose intensities spread over at least
// kLeastStretchedSpread levels is first stretched to full contrast, so that grey text on
// light paper comes out black on white; any other page is thresholded as it is, so that a
// blank page stays white and a black page black.
void MakeBilevel(Magick::Image& image);
