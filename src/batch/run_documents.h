// `tiffnorm-batch run`: converts every document of a share that is not done, several at once.
#pragma once

#include <sysexits.h>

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

// The exit status of a run that left documents a retry may finish (EX_TEMPFAIL of sysexits.h):
// failed for their environment, killed, failed as input fewer times than allowed, running
// elsewhere.
constexpr int kRetryMayHelp = EX_TEMPFAIL;

// Runs the documents of the share that are neither done nor failed for good, skipping those
// another live run holds, and prints the summary on standard output. SIGTERM and SIGINT are
// passed to the running children, which are waited for and recorded as killed; no further
// document starts. Returns 0 when nothing is left that a retry could finish (every document
// of the share done or failed for good), kRetryMayHelp when something is, 128 + the signal
// after SIGTERM or SIGINT.
int RunDocuments(const std::vector<ManifestEntry>& entries, const BatchPlace& place,
                 const RunOptions& options);
