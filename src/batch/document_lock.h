// The lock file that keeps two runs from converting one document at once.
#pragma once

#include <string>

#include "batch/manifest.h"

// This machine's name, as locks and states record it.
std::string HostName();

// What a lock file says about the run that holds it.
struct DocumentLock {
  std::string sHost;
  long long nPid = 0;
  long long nTaken = -1;      // when the lock was taken, seconds since the epoch
  long long nRefreshed = -1;  // when its run last refreshed it: the file's modification time
  std::string sDocument;      // "input<TAB>result", empty in a lock of an older version
  bool bProcessGone = false;  // a lock of this machine whose process no longer exists
};

// Takes the lock of the document: `<id>.lock` in the state folder, created only where none
// exists and holding "host pid taken" and a line with the document's input and result. A lock
// of this machine whose process is gone is stale and taken over; so is any lock whose file
// was last refreshed more than takeOverAfter seconds ago, when takeOverAfter is above 0 (the
// lock of a machine that is gone). Returns false when another live run holds it (or the
// folder cannot be written: *error then says why, else it is empty).
bool TakeDocumentLock(const std::string& stateFolder, const ManifestEntry& entry,
                      long takeOverAfter, std::string* error);

// Sets the modification time of the document's lock to now, where this process holds it: a
// run refreshes the locks of the documents it converts, so that an old lock means a lost run.
void RefreshDocumentLock(const std::string& stateFolder, const std::string& id);

// Removes the lock taken by TakeDocumentLock, where this process still holds it.
void ReleaseDocumentLock(const std::string& stateFolder, const std::string& id);

// The path of a document's lock file in a state folder.
std::string DocumentLockPath(const std::string& stateFolder, const std::string& id);

// Reads the document's lock; false when there is none.
bool ReadDocumentLock(const std::string& stateFolder, const std::string& id, DocumentLock* lock);

// The seconds of an age written as a whole number and a unit, s, m, h or d ("90m", "2h");
// -1 when the text is no such age or is below kShortestTakeOverAge.
long LockAgeSeconds(const std::string& text);

// Locks are refreshed every kLockRefreshSeconds at most; a lock is taken over for its age only
// when it is this old at least, so that a live run's locks never are.
constexpr long kLockRefreshSeconds = 60;
constexpr long kShortestTakeOverAge = 600;
