// Page conversion: one image file in, one TIFF page out.
#pragma once

#include <cstdint>
#include <string>

#include "core/append_page.h"

// Converts the first image of sFileInput to the requested colour mode, compression,
// resolution and paper size. nPageCount 1 or less writes sFileResult; 2 or more appends the
// page to it. A failed conversion is logged and sets nExitCode to 1; a page whose append
// failed gets no Result line, since it is not in the result.
void ConvertImage(const std::string& sFileInput, const std::string& sFileResult,
                  int32_t nPageCount);

// ConvertImage for a page that is appended elsewhere (by the process that started this worker):
// converts like ConvertImage with a page count of 2, but writes the page to sFilePage (private
// to the user) and calls appendHere where ConvertImage would append it, leaving the file for
// the caller. Logs what ConvertImage logs, the result line after appendHere (the caller drops
// it when its append failed). A failed
// conversion is logged, sets nExitCode to 1, removes sFilePage and never calls appendHere.
void ConvertImageForAppend(const std::string& sFileInput, const std::string& sFilePage,
                           void (*appendHere)());
