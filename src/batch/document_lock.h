// The lock file that keeps two runs from converting one document at once.
#pragma once

#include <string>

// This machine's name, as locks and states record it.
std::string HostName();

// Takes the lock of the document with that id: `<id>.lock` in the state folder, created only
// where none exists and holding "host pid". A lock of this machine whose process is gone is
// stale and taken over. Returns false when another live run holds it (or the folder cannot be
// written: *error then says why, else it is empty).
bool TakeDocumentLock(const std::string& stateFolder, const std::string& id, std::string* error);

// Removes the lock taken by TakeDocumentLock.
void ReleaseDocumentLock(const std::string& stateFolder, const std::string& id);

// The path of a document's lock file in a state folder.
std::string DocumentLockPath(const std::string& stateFolder, const std::string& id);
