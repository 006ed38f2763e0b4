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

// True when the document is done: its state says exit 0 for these paths and settings, the
// result exists with the recorded size, and the input has the recorded size and modification
// time, or, where only the time moved, the recorded content hash. Reads the state and stats
// each file once; hashes the input only when its time moved.
bool DocumentIsDone(const ManifestEntry& entry, const DocumentState& state);
