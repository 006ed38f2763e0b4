// One document converted by the tiffnorm executable as a child process: its start and its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "batch/document_state.h"
#include "batch/manifest.h"

// A document whose child is running. The run that started it owns the child, its private
// temporary folder, its log file and the document's lock until FinishDocument.
struct RunningDocument {
  ManifestEntry entry;
  pid_t pid = -1;
  std::string sTempFolder;  // the child's TMPDIR
  std::string sLogTemp;     // the log being written, renamed to the document's log at the end
  DocumentState state;      // filled at the start: paths, settings, input, started, host
  std::chrono::steady_clock::time_point start;
};

// Where the documents' states go and which program converts them.
struct BatchPlace {
  std::string sStateFolder;
  std::string sProgram;
};

// Starts the conversion of a document whose lock this run holds: fingerprints its input, makes
// its result's folder, a private temporary folder and a log file, and starts
// `program INPUT RESULT SETTINGS...` with TMPDIR set to that folder and MAGICK_THREAD_LIMIT=1.
// Returns false when no child runs: it then records the document's state itself (class
// environment, with the reason) and releases everything, the lock included.
bool StartDocument(const ManifestEntry& entry, const BatchPlace& place, RunningDocument* doc);

// Ends a document whose child has ended with the wait status: removes its temporary folder,
// moves its log into place, counts the result's pages, classes the outcome, makes the
// thumbnails (MakeDocumentThumbnails), writes the state file and releases the lock. Returns the
// state written (on a failed write, the state says environment and a line goes to standard error).
DocumentState FinishDocument(RunningDocument* doc, int waitStatus, const BatchPlace& place);
