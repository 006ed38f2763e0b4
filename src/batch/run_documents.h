// `tiffnorm-batch run`: converts every document of a share that is not done, several at once.
#pragma once

#include <string>
#include <vector>

#include "batch/convert_document.h"
#include "batch/manifest.h"

struct RunOptions {
  int nJobs = 1;   // documents at once
  int nShard = 0;  // this run's share: documents whose id hash mod nShards is nShard
  int nShards = 1;
  bool bProgress = false;   // one updating line on standard error
  long nTakeOverAfter = 0;  // seconds after which a lock not refreshed is taken over; 0: never
};

// True when the document belongs to the share.
bool InShare(const ManifestEntry& entry, const RunOptions& options);

// Runs the documents of the share that are not done, skipping those another live run holds,
// and prints the summary on standard output. SIGTERM and SIGINT are passed to the running
// children, which are waited for and recorded as killed; no further document starts.
// Returns 0 when every document of the share is done, 1 when some failed or run elsewhere,
// 128 + the signal after SIGTERM or SIGINT.
int RunDocuments(const std::vector<ManifestEntry>& entries, const BatchPlace& place,
                 const RunOptions& options);
