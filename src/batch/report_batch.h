// `tiffnorm-batch report`: the state of every document of a manifest, as text or JSON.
#pragma once

#include <ostream>
#include <vector>

#include "batch/manifest.h"

// Writes the counts by outcome (done, input, environment, killed, not run), the pages of the
// done results, the seconds of the last conversions and every failed document with its
// outcome, exit status and reason, to out: as text, or as one JSON object. Returns 0 when
// every document is done, else 1.
int ReportBatch(const std::vector<ManifestEntry>& entries, const std::string& stateFolder,
                bool json, std::ostream& out);
