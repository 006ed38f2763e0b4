// Small JPEG pictures of a document's pages, made by the run once a document has ended and
// shown by the HTML report.
#pragma once

#include <string>

#include "batch/manifest.h"

// The most result pages a document gets thumbnails of: the first pages of a long document.
constexpr int kThumbnailPages = 4;
// The longer side of a thumbnail, in pixels.
constexpr int kThumbnailSide = 160;

// The thumbnail of the document's input's first page, and of its result's page (from 1).
std::string InputThumbnailPath(const std::string& stateFolder, const std::string& id);
std::string ResultThumbnailPath(const std::string& stateFolder, const std::string& id, int page);

// Writes the thumbnail of the page (from 0) of the TIFF at tiffPath as a JPEG at jpegPath: the
// page decoded by libtiff in bands of rows, averaged down to kThumbnailSide on its longer
// side (never enlarged), turned as its orientation says, grey unless the page has colour. Written
// to a temporary name of this process and renamed; false, with nothing written, when the page
// cannot be read.
bool MakeThumbnail(const std::string& tiffPath, int page, const std::string& jpegPath);

// Makes the thumbnails of a document that has ended: its input's first page, and when
// resultPages is above 0 the result's first pages (up to kThumbnailPages); removes those of
// an earlier conversion that no longer apply. Returns the thumbnails made.
int MakeDocumentThumbnails(const ManifestEntry& entry, const std::string& stateFolder,
                           long long resultPages);
