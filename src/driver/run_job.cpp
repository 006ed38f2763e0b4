// The entry point of one job: settings, clean-up of an old result, libtiff handlers, and
// dispatch to exactly one branch by the kind of input.
#include "driver/run_job.h"

#include <exception>
#include <filesystem>
#include <locale>
#include <system_error>

#include "convert/imaging_module.h"
#include "core/log.h"
#include "core/tiff_handlers.h"
#include "driver/read_job_settings.h"
#include "inspect/tiff_conversion_necessary.h"
#include "multipage/convert_multi_page_tiff.h"
#include "multipage/split_tiff.h"
#include "platform/file_ops.h"
#include "platform/run_ending.h"
#include "platform/temp_files.h"

namespace {

// Copies the input, unchanged, to sFileResult: into a private file beside it, put in place
// only when the run has not failed (a TIFF that libtiff cannot open comes here after its
// error), so that a failed run leaves nothing there.
void CopyUnchanged(const std::string& sFileInput, const std::string& sFileResult) {
  LogLine();
  LogLine("No conversion necessary, only copying the file.");
  LogLine();
  std::string staged;
  std::string error;
  unsigned permissions = 0;
  if (!CopyFileBeside(sFileInput, sFileResult, &staged, &permissions, &error) ||
      (nExitCode == 0 && !PutFileInPlace(staged, sFileResult, permissions, &error))) {
    LogLine("Could not copy the file to the result path: ", error);
    nExitCode = 1;
    return;
  }
  if (nExitCode != 0) DeleteFile(staged);
}

// Where the run writes its result: in a private folder beside the result path (see
// CreateStagingFolder), so that the result path never holds a partly written file and runs
// side by side into one path share no file, while the log still names the result path and
// the files named after it. Where no such folder can be made, the result path itself: the run
// then fails there as it would have.
std::string StageResult(const std::string& sFileResult) {
  std::string staged;
  if (!CreateStagingFolder(sFileResult, &staged)) return sFileResult;
  OwnTemporaryPath(FolderPart(staged));
  ShowPathInLogAs(staged, sFileResult);
  return staged;
}

// Puts what the run wrote in place at the result path, with the input's mode less the umask,
// when the run has succeeded; a failed run leaves nothing there (the pages converted before a
// fallback that failed are dropped with the rest). Removes the private folder with anything
// left in it. A result that cannot be put in place fails the run with the system's reason.
void PutResultInPlace(const std::string& staged, const std::string& sFileResult,
                      unsigned permissions) {
  if (staged == sFileResult) {
    // Written at the result path itself (no private folder could be made there): a failed
    // run's file goes. Split mode's page files are each whole, and stay.
    if (nExitCode != 0 && !gSettings.bSplitMode && NotAFileAt(sFileResult).empty()) {
      DeleteFile(sFileResult);
    }
    return;
  }
  std::error_code error;
  const bool written = std::filesystem::symlink_status(staged, error).type() !=
                       std::filesystem::file_type::not_found;
  std::string reason;
  if (written && nExitCode == 0 && !PutFileInPlace(staged, sFileResult, permissions, &reason)) {
    LogLine("The result could not be put in place: ", sFileResult, ": ", reason);
    nExitCode = 1;
  }
  RemoveFolderTree(FolderPart(staged));
  ReleaseTemporaryPath(FolderPart(staged));
}

// True while everything written to the log has reached standard output.
bool LogWritten() { return static_cast<bool>(std::cout.flush()); }

// A run ended by a signal ends its workers, removes everything it made (the unfinished result
// with it) and says which signal ended it.
int EndedBySignal(int sig) {
  EndOwnedResources();
  LogLine("Ended by signal: ", SignalName(sig));
  return 128 + sig;
}

// Dispatches the input to its branch; sFileResult is where the result is written.
void Dispatch(const std::string& sFileInput, const std::string& sFileResult, const char* argv0) {
  PrepareImaging(argv0);
  InstallTiffHandlers();

  const std::string sInputExt = InputExtension(sFileInput);
  LogLine("sInputExt: ", sInputExt);

  if (!IsTiffExtension(sInputExt)) {
    LogLine();
    ConvertImageOnDemand(sFileInput, sFileResult, 1);
    LogLine();
    return;
  }

  int32_t nPageCount = 0;
  if (!TiffConversionNecessary(sFileInput, nPageCount)) {
    CopyUnchanged(sFileInput, sFileResult);
    return;
  }
  LogLine();
  if (gSettings.bSplitMode) {
    SplitTiff(sFileInput, sFileResult);
  } else {
    ConvertMultiPageTiff(sFileInput, sFileResult, nPageCount);
  }
  LogLine();
}

}  // namespace

std::string InputExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

bool IsTiffExtension(const std::string& extension) {
  std::string lower = extension;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == ".tif" || lower == ".tiff";
}

int ProcessExitStatus(int32_t code) {
  const int lowByte = static_cast<int>(static_cast<uint32_t>(code) & 0xffu);
  return (code != 0 && lowByte == 0) ? 1 : lowByte;
}

int RunJob(int argc, const char* const* argv) {
  std::locale::global(std::locale::classic());
  std::cout.imbue(std::locale::classic());
  nExitCode = 0;
  // First: a signal from now on ends the run with everything it made removed.
  CatchEndingSignals();
  FailWritesBeyondFileSizeLimit();
  if (!ReadJobSettings(argc, argv)) return 1;

  const std::string sFileInput = gSettings.sFileInput;
  const std::string sFileResult = gSettings.sFileResult;
  // A refused run ends with 1, or as a signal that came meanwhile asked.
  auto refused = [] { return EndingSignal() != 0 ? EndedBySignal(EndingSignal()) : 1; };
  // Deleting the old result would destroy an input that is the same file.
  if (SameFile(sFileInput, sFileResult)) {
    LogLine("Input and result are the same file, nothing was done: ", sFileResult);
    return refused();
  }
  // A device or a named pipe at the result path would be replaced by the result (/dev/null
  // for a run as root), a folder would fail it at the end: each is left as it is.
  const std::string resultKind = NotAFileAt(sFileResult);
  if (!resultKind.empty()) {
    LogLine("The result path is ", resultKind, ", not a file, nothing was done: ", sFileResult);
    return refused();
  }
  // An old result must not survive a failed run and be taken for this run's output. The
  // outcome is ignored.
  DeleteFile(sFileResult);
  // An input that is not a file could keep the run waiting for ever (a named pipe, a
  // terminal), and is no scan: refused without waiting. Its mode is the result's, less the
  // umask. One that cannot be opened is left to the branch, which says why in its own words.
  std::string inputKind;
  unsigned permissions = 0666;
  OpenFileForReading(sFileInput, &inputKind, &permissions);
  if (!inputKind.empty()) {
    LogLine("The input is ", inputKind, ", not a file, nothing was done: ", sFileInput);
    return refused();
  }
  CreateRunScratchFolder();
  if (!RunScratchFolder().empty()) OwnTemporaryPath(RunScratchFolder());
  // Split mode writes page files of other names, each put in place on its own.
  const std::string sFileWritten = gSettings.bSplitMode ? sFileResult : StageResult(sFileResult);
  // Swapping the log's buffer clears its state: a failed write before it is kept here.
  const bool logLostBefore = !LogWritten();
  const LogShowingPaths shownPaths;
  try {
    ThrowIfEnding();
    Dispatch(sFileInput, sFileWritten, argc > 0 ? argv[0] : nullptr);
  } catch (const RunEndedBySignal& ended) {
    return EndedBySignal(ended.sig);
  } catch (const std::exception& e) {
    // Conversions catch the imaging library's own exceptions; anything else (memory
    // exhaustion, say) still ends the run with a log line and a failure.
    LogLine("Caught exception: ", e.what());
    nExitCode = 1;
  }
  // The run's end, once decided, is carried out whole: a signal that comes now waits.
  const EndingSignalsHeld held;
  if (EndingSignal() != 0) return EndedBySignal(EndingSignal());
  // The log is part of the result: a run whose log was lost has failed.
  if (logLostBefore || !LogWritten()) nExitCode = 1;
  PutResultInPlace(sFileWritten, sFileResult, permissions);
  ReleaseTemporaryPath(RunScratchFolder());
  RemoveRunScratchFolder();
  return !logLostBefore && LogWritten() ? ProcessExitStatus(nExitCode) : 1;
}
