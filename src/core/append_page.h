// Appending one single-page TIFF to a result file as its new last page.
#pragma once

#include <cstdint>
#include <string>

// Appends the single page of the TIFF sFilePage to sFileResult as a new last page, without
// recompressing it; the result is created when missing, in the page's byte order. A page whose
// samples are wider than 8 bits and in the other byte order than the existing result is
// refused, with an "Error in module " line. The page gets a PageNumber entry and a
// NewSubfileType of 0, which NumberAppendedPages fills in once the document's last page is in.
// Opens and closes both files. A failed
// append, a write that fails when the result is closed included (its "Error in module " line
// gives the system's reason), leaves the result as it was (or absent) and sets nExitCode to 1;
// when libtiff reported nothing about the failure, one log line says so. Returns 1 on success,
// else 0: the page is then not in the result.
int AppendPage(const std::string& sFilePage, const std::string& sFileResult);

// How many pages AppendPage has appended in this process.
uint64_t PagesAppended();

// Makes every page of sFileResult, a document built by AppendPage, say which page of how many
// it is (NumberPages), in one pass over its directories. Called once, when the document's last
// page is in: numbering every page after each append would cost time with the square of the
// page count. A result that is not there is left alone. A result whose pages cannot be
// numbered keeps its pages but is logged as such ("The pages of the result file could not be
// numbered: ") and sets nExitCode to 1. Returns whether the pages are numbered.
bool NumberAppendedPages(const std::string& sFileResult);
