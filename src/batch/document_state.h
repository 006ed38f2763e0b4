// A document's state file in the state folder: what its last conversion did, and whether it
// is done.
#pragma once

#include <string>

#include "batch/manifest.h"

// The outcomes of a document, as the state file and the report name them.
enum class Outcome { kDone, kInput, kEnvironment, kKilled };
const char* OutcomeName(Outcome outcome);
// False when the text names no outcome.
bool ParseOutcome(const std::string& text, Outcome* outcome);

struct DocumentState {
  std::string sId, sInput, sResult, sSettings;  // settings joined with tabs
  int nExit = -1;   // the child's exit status, or 128 + signal when a signal ended it
  int nSignal = 0;  // the signal that ended the child, or 0
  Outcome outcome = Outcome::kInput;
  std::string sReason;           // one line of the log, empty when done
  std::string sStarted, sEnded;  // UTC, ISO 8601
  double seconds = 0;
  long long nPages = 0;
  long long nInputSize = -1;
  std::string sInputMtime;  // seconds.nanoseconds, empty when the input could not be read
  std::string sInputHash;   // 16 hex digits, empty when the input could not be read
  long long nResultSize = -1;
  // Failures as input in a row of this input and these settings, and the number of them after
  // which the run that wrote the state gives the document up (it is then failed for good).
  int nInputFailures = 0;
  int nInputTries = 0;
  std::string sHost;
  long long nPid = 0;
};

// Seconds as the state and the report write them: three decimals.
std::string SecondsText(double seconds);

// The state folder of a manifest: the manifest's path with ".state" appended.
std::string StateFolder(const std::string& manifest);
// The state file and the log of a document in a state folder.
std::string StatePath(const std::string& stateFolder, const std::string& id);
std::string LogPath(const std::string& stateFolder, const std::string& id);

// Reads a state file; false when it is missing or not a whole state (a torn or foreign file
// counts as no state).
bool ReadDocumentState(const std::string& path, DocumentState* state);

// Writes the state file atomically: a temporary file of this process beside it, renamed over
// it. Fails with the system's reason in *error; the temporary file is then gone.
bool WriteDocumentState(const std::string& path, const DocumentState& state, std::string* error);

// The input's size and modification time as a state records them; false when it cannot be
// read.
bool InputFingerprint(const std::string& input, long long* size, std::string* mtime);

// True when the document failed for good: its state says it failed as input at least tries
// times in a row, for these paths and settings, and the input is the one that failed (the
// same size and time, or the same content).
bool DocumentFailedForGood(const ManifestEntry& entry, const DocumentState& state, int tries);

// True when the state is of this entry's paths and settings, and the input it fingerprinted
// has the size, and the time or content, of the input now in *now (from FillInput).
bool SameInputAs(const DocumentState& earlier, const DocumentState& now);

// The content hash of a file as the state records it, with the hash's kind before a colon
// ("xxh3-64:" and 16 hex digits); empty when the file cannot be read.
std::string InputContentHash(const std::string& input);

// True when the document is done: its state says exit 0 for these paths and settings, the
// result exists with the recorded size, and the input has the recorded size and modification
// time, or, where only the time moved, the recorded content hash. Reads the state and stats
// each file once; hashes the input only when its time moved.
bool DocumentIsDone(const ManifestEntry& entry, const DocumentState& state);
