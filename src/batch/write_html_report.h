// `tiffnorm-batch report --html DIR`: a page an operator opens in a browser.
#pragma once

#include <string>
#include <vector>

#include "batch/manifest.h"

// Writes DIR/index.html and DIR/thumbs/: the counts; the failures by reason, the warnings by
// warning and the locked documents; then every document with the thumbnails of its input's
// first page and its result's first pages (copied from the state folder, where the run made
// them), its settings, its reason or warnings and its log, each linked to its file (file:
// addresses, the working folder taken for relative paths). The page loads nothing from
// elsewhere. Makes DIR as needed; index.html is written to a temporary name and renamed.
// Returns false, with the reason in *error, when DIR or the page cannot be written.
bool WriteHtmlReport(const std::vector<ManifestEntry>& entries, const std::string& manifest,
                     const std::string& dir, std::string* error);

// The bytes as HTML text: '&', '<', '>', '"' and '\'' as entities, and each byte that is not
// part of valid UTF-8 as the text \xNN.
std::string HtmlText(const std::string& bytes);

// A file: address of the path (relative paths taken from the working folder), every byte but
// letters, digits, "-._~/" percent-encoded.
std::string FileAddress(const std::string& path);
