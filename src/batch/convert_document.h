// One document converted by the tiffnorm executable as a child process: its start and its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "batch/document_state.h"
#include "batch/manifest.h"

// A document whose child is running. The run that started it owns the child, its private
// temporary folder, its log file and the document's lock until RecordDocument.
struct RunningDocument {
  ManifestEntry entry;
  pid_t pid = -1;                  // the conversion, then the child making the thumbnails
  bool bMakingThumbnails = false;  // the conversion has ended (EndConversion)
  std::string sTempFolder;         // the child's TMPDIR
  std::string sLogTemp;  // the log being written, renamed to the document's log at the end
  DocumentState state;   // filled at the start: paths, settings, input, started, host
  std::chrono::steady_clock::time_point start;
};

// The failures as input in a row after which a document is failed for good, unless --input-tries
// says otherwise: a second try for an input that was still being written.
constexpr int kDefaultInputTries = 2;

// Where the documents' states go and which program converts them.
struct BatchPlace {
  std::string sStateFolder;
  std::string sProgram;
  int nInputTries = kDefaultInputTries;  // failures as input in a row before a document is given up
  std::string sTempFolder;  // the run's temporary folder, or empty when it could not be made
  std::string sTempError;   // then why not
};

// Starts the conversion of a document whose lock this run holds: fingerprints its input, makes
// its result's folder, a private temporary folder (in the run's) and a log file, and starts
// `program INPUT RESULT SETTINGS...` with TMPDIR set to that folder and MAGICK_THREAD_LIMIT=1.
// previous is the document's last state, or null: its count of failures as input goes on
// while the input and settings are unchanged. Returns false when no child runs: it then
// records the document's state itself (class environment, with the reason) and releases
// everything, the lock included.
bool StartDocument(const ManifestEntry& entry, const BatchPlace& place,
                   const DocumentState* previous, RunningDocument* doc);

// Ends a document's conversion, whose child has ended with the wait status: removes its
// temporary folder (and, when a signal ended the child, the folders it staged its result in),
// moves its log into place, counts the result's pages and classes the outcome into doc->state.
// Then starts a child of its own that makes the HTML report's thumbnails
// (MakeDocumentThumbnails), so that the run goes on starting and reaping conversions meanwhile:
// doc->pid is that child and doc->bMakingThumbnails is set, and true is returned. Returns false
// when no such child could be started: the thumbnails are then made here, and the document is
// ready for RecordDocument.
bool EndConversion(RunningDocument* doc, int waitStatus, const BatchPlace& place);

// Writes the state of a document whose conversion has ended (and whose thumbnails child, if it
// had one, has ended too) and releases its lock. Returns the state written (on a failed write,
// the state says environment and a line goes to standard error).
DocumentState RecordDocument(RunningDocument* doc, const BatchPlace& place);
