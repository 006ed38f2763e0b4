// What report knows about a batch: every document's state, lock and warnings, and the sums of
// failures and warnings by reason.
#pragma once

#include <string>
#include <vector>

#include "batch/document_lock.h"
#include "batch/document_state.h"
#include "batch/leftovers.h"
#include "batch/manifest.h"

// Where a document stands, as report tells it.
enum class Standing { kDone, kWarned, kFailed, kLocked, kNotRun };

struct DocumentReport {
  const ManifestEntry* entry = nullptr;
  Standing standing = Standing::kNotRun;
  bool bKnown = false;                // a state of these paths exists
  DocumentState state;                // when known
  bool bForGood = false;              // when failed: as input as often as its run allowed
  DocumentLock lock;                  // when locked
  std::vector<std::string> warnings;  // the log's distinct warning lines, when done
};

// Documents that share a reason (a failure's class and reason, or a warning), in the order
// of their first document.
struct ReasonGroup {
  std::string sOutcome;  // the failures' class; empty for a warning
  std::string sReason;   // the document's own input and result paths read <input>, <result>
  std::vector<const DocumentReport*> documents;
};

struct BatchReport {
  std::vector<DocumentReport> documents;  // in the manifest's order
  int nDone = 0, nWarned = 0, nLocked = 0, nNotRun = 0;
  int failed[4] = {0, 0, 0, 0};            // by Outcome
  long long nPages = 0;                    // of the done documents, warned ones included
  double seconds = 0;                      // of the last conversions of all known documents
  std::vector<ReasonGroup> failureGroups;  // most documents first
  std::vector<ReasonGroup> warningGroups;
  // Files of runs in the state folder that no run of this host will remove: those of other
  // hosts, and those of gone runs of this host until the next run here.
  std::vector<Leftover> leftovers;
  std::vector<const DocumentReport*> Where(Standing standing) const;
};

// The log lines that are warnings: those of libtiff ("Warning in module ") and of the imaging
// library ("Caught warning: ").
bool IsWarningLine(const std::string& line);

// Reads every document's state, its lock and, for a done document, its log's warnings, and the
// state folder's leftovers. A document is done (or warned) when DocumentIsDone holds; else
// locked when a lock file names a run; else failed when its state says so (for good when it
// failed as input as many times as the run that recorded it allowed, and is unchanged since);
// else not run (never run, or changed since).
BatchReport GatherReport(const std::vector<ManifestEntry>& entries, const std::string& stateFolder);
