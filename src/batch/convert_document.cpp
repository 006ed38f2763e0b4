// Starting a document's child and recording what it did.
#include "batch/convert_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "batch/classify_outcome.h"
#include "batch/document_lock.h"
#include "batch/leftovers.h"
#include "batch/make_thumbnails.h"
#include "platform/child_process.h"
#include "platform/file_ops.h"
#include "platform/start_program.h"
#include "platform/temp_files.h"

namespace {

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Makes the folder that holds path, and the folders above it, as needed.
bool MakeParentFolders(const std::string& path, std::string* error) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The pages of the TIFF at path, read with libtiff without mapping the file; 0 when it cannot
// be read.
long long CountPages(const std::string& path) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "rm"), &TIFFClose);
  return tif ? static_cast<long long>(TIFFNumberOfDirectories(tif.get())) : 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void FillInput(const ManifestEntry& entry, DocumentState* state) {
  state->sId = entry.sId;
  state->sInput = entry.sInput;
  state->sResult = entry.sResult;
  state->sSettings = JoinWithTabs(entry.settings);
  state->sHost = HostName();
  state->nPid = ::getpid();
  state->sStarted = UtcNow();
  if (InputFingerprint(entry.sInput, &state->nInputSize, &state->sInputMtime)) {
    state->sInputHash = InputContentHash(entry.sInput);
  }
}

// Writes the state and releases the lock; a state that cannot be written is said on standard
// error, and the document then counts as failed for its environment.
void Record(DocumentState* state, const BatchPlace& place) {
  std::string error;
  if (!WriteDocumentState(StatePath(place.sStateFolder, state->sId), *state, &error)) {
    std::cerr << "tiffnorm-batch: cannot write the state of " << state->sInput << ": " << error
              << std::endl;
    state->outcome = Outcome::kEnvironment;
  }
  ReleaseDocumentLock(place.sStateFolder, state->sId);
}

// Ends a document that got no child: its log holds the reason, its class is environment.
bool FailToStart(RunningDocument* doc, const std::string& reason, const BatchPlace& place) {
  if (!doc->sTempFolder.empty()) RemoveFolderTree(doc->sTempFolder);
  const std::string line = kCouldNotStart + reason + "\n";
  WriteFileBytes(LogPath(place.sStateFolder, doc->entry.sId), line.data(), line.size(), false);
  if (!doc->sLogTemp.empty()) DeleteFile(doc->sLogTemp);
  DocumentState& state = doc->state;
  state.sEnded = UtcNow();
  state.nExit = 127;
  state.outcome = Outcome::kEnvironment;
  state.sReason = line.substr(0, line.size() - 1);
  Record(&state, place);
  return false;
}

}  // namespace

bool StartDocument(const ManifestEntry& entry, const BatchPlace& place,
                   const DocumentState* previous, RunningDocument* doc) {
  doc->entry = entry;
  doc->start = std::chrono::steady_clock::now();
  FillInput(entry, &doc->state);
  // The failures as input in a row go on while the input and settings stay those that failed.
  doc->state.nInputFailures =
      previous != nullptr && SameInputAs(*previous, doc->state) ? previous->nInputFailures : 0;
  doc->state.nInputTries = place.nInputTries;
  std::string error;
  if (!MakeParentFolders(entry.sResult, &error)) return FailToStart(doc, error, place);
  if (place.sTempFolder.empty()) {
    return FailToStart(doc, "cannot make a temporary folder: " + place.sTempError, place);
  }
  doc->sTempFolder = place.sTempFolder + "/" + entry.sId;
  if (!CreateFolder(doc->sTempFolder, &error)) {
    doc->sTempFolder.clear();
    return FailToStart(doc, "cannot make a temporary folder: " + error, place);
  }
  doc->sLogTemp = LogPath(place.sStateFolder, entry.sId) + ".tmp." + HostName() + "." +
                  std::to_string(::getpid());
  const int log = ::open(doc->sLogTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) {
    const std::string reason = "cannot create " + doc->sLogTemp + ": " + std::strerror(errno);
    doc->sLogTemp.clear();
    return FailToStart(doc, reason, place);
  }
  const std::vector<std::string> environment =
      EnvironmentWith({"TMPDIR=" + doc->sTempFolder, "MAGICK_THREAD_LIMIT=1"});
  std::vector<std::string> arguments{entry.sInput, entry.sResult};
  arguments.insert(arguments.end(), entry.settings.begin(), entry.settings.end());
  doc->pid = StartChildProcess(place.sProgram, arguments, environment, log, &error);
  ::close(log);
  if (doc->pid < 0) return FailToStart(doc, place.sProgram + ": " + error, place);
  return true;
}

bool EndConversion(RunningDocument* doc, int waitStatus, const BatchPlace& place) {
  RemoveFolderTree(doc->sTempFolder);
  DocumentState& state = doc->state;
  state.sEnded = UtcNow();
  state.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - doc->start).count();
  state.nSignal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  state.nExit = state.nSignal != 0 ? 128 + state.nSignal : WEXITSTATUS(waitStatus);
  // A child ended by a signal had no time to remove what it staged.
  if (state.nSignal != 0) RemoveStagingFolders(doc->entry.sResult);
  const std::string logPath = LogPath(place.sStateFolder, doc->entry.sId);
  if (!RenameFile(doc->sLogTemp, logPath)) DeleteFile(doc->sLogTemp);
  const ClassifiedOutcome classed =
      ClassifyOutcome(state.nSignal != 0 ? 0 : state.nExit, state.nSignal, ReadText(logPath));
  state.outcome = classed.outcome;
  state.sReason = classed.sReason;
  if (state.outcome == Outcome::kDone) state.nInputFailures = 0;
  struct stat result {};
  if (::stat(doc->entry.sResult.c_str(), &result) == 0) {
    state.nResultSize = static_cast<long long>(result.st_size);
    state.nPages = CountPages(doc->entry.sResult);
  } else if (state.outcome == Outcome::kDone) {
    // Success must leave a result; without one the document is not done.
    state.outcome = Outcome::kInput;
    state.sReason = "exit status 0 but no result file";
  }
  if (state.outcome == Outcome::kInput) ++state.nInputFailures;
  // The HTML report's pictures, made while this run still holds the document's lock, by a
  // child: decoding whole pages takes a good part of a second, which the run's other documents
  // should not wait for.
  const long long pages = state.outcome == Outcome::kDone ? state.nPages : 0;
  const pid_t starter = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    // The run's signals stay blocked here as in the run: a stopped run waits for the
    // thumbnails, which are soon made, and never finds them half written.
    EndWithStarter(starter, 0);
    MakeDocumentThumbnails(doc->entry, place.sStateFolder, pages);
    ::_exit(0);
  }
  if (child < 0) {
    MakeDocumentThumbnails(doc->entry, place.sStateFolder, pages);
    return false;
  }
  doc->pid = child;
  doc->bMakingThumbnails = true;
  return true;
}

DocumentState RecordDocument(RunningDocument* doc, const BatchPlace& place) {
  Record(&doc->state, place);
  return doc->state;
}
