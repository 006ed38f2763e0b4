// Start-up of the imaging library.
#pragma once

// Initialises the imaging library once per process, before the program installs its libtiff
// handlers, so that nothing the library registers later replaces them.
void InitializeImaging(const char* programPath);
