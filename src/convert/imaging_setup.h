// Start-up of the imaging library.
#pragma once

// Initialises the imaging library once per process, with its aligned blocks (pixel caches)
// taken by AcquireAlignedBlock and released by ReleaseAlignedBlock, and loads its TIFF support,
// which installs its own libtiff handlers: the program installs its handlers again afterwards,
// so that nothing the library registers later replaces them.
void InitializeImaging(const char* programPath);
