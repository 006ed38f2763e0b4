// Start-up of the imaging library.
#pragma once

#include <cstdint>

// Initialises the imaging library once per process, with its aligned blocks (pixel caches)
// taken by AcquireAlignedBlock and released by ReleaseAlignedBlock, and loads its TIFF support,
// which installs its own libtiff handlers: the program installs its handlers again afterwards,
// so that nothing the library registers later replaces them.
void InitializeImaging(const char* programPath);

// The imaging library's thread resource as MAGICK_THREAD_LIMIT or its policy set it, else the
// number of cores this process may run on (at least 1).
int32_t ImagingThreadLimit();

// Makes the imaging library use one thread from now on (a child converting one page of
// several that are converted at once).
void UseOneImagingThread();
