// The run loop. One process starts documents up to --jobs at once and waits for any of them
// to end or for a signal, all in one place: SIGCHLD, SIGTERM and SIGINT are blocked and taken
// with sigtimedwait, so none is lost between two checks and no handler runs amid the work.
#include "batch/run_documents.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "batch/document_lock.h"
#include "batch/document_state.h"
#include "batch/leftovers.h"

namespace {

struct Tally {
  int nTotal = 0, nSkipped = 0, nGivenUp = 0, nConverted = 0, nElsewhere = 0, nNotStarted = 0;
  int nForGoodNow = 0;           // failed as input for the last time allowed in this run
  int failed[4] = {0, 0, 0, 0};  // by Outcome
  long long nPages = 0;
  int Failures() const { return failed[1] + failed[2] + failed[3]; }
};

struct RunLoop {
  std::vector<const ManifestEntry*> share;
  size_t nNext = 0;
  std::vector<RunningDocument> running;
  Tally tally;
  int nStopSignal = 0;
  bool bChildEnded = false;  // a SIGCHLD was taken since the children were last reaped
  sigset_t signals{};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point locksRefreshed = start;
  std::string sProgressShown;  // the progress line last written, not written again unchanged
};

void Ignore(int) {}

// Blocks the signals the loop takes with sigtimedwait, for the rest of the process's life: a
// second SIGTERM while the children end is taken as the first was, never a sudden end.
void BlockSignals(RunLoop* loop) {
  struct sigaction action {};
  action.sa_handler = Ignore;  // a handler, so SIGCHLD is never discarded unseen
  ::sigaction(SIGCHLD, &action, nullptr);
  sigemptyset(&loop->signals);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT}) sigaddset(&loop->signals, sig);
  ::sigprocmask(SIG_BLOCK, &loop->signals, nullptr);
}

// Takes the signals that are pending, waiting up to seconds for the first. SIGTERM and SIGINT
// stop the run and go on to every running child.
void TakeSignals(RunLoop* loop, long seconds) {
  timespec wait{seconds, 0};
  for (;;) {
    const int sig = ::sigtimedwait(&loop->signals, nullptr, &wait);
    if (sig < 0) return;
    if (sig == SIGCHLD) loop->bChildEnded = true;
    if ((sig == SIGTERM || sig == SIGINT) && loop->nStopSignal == 0) loop->nStopSignal = sig;
    if (sig == SIGTERM || sig == SIGINT) {
      for (const RunningDocument& doc : loop->running) ::kill(doc.pid, sig);
    }
    wait = timespec{0, 0};
  }
}

void Count(const DocumentState& state, Tally* tally) {
  if (state.outcome == Outcome::kDone) {
    ++tally->nConverted;
    tally->nPages += state.nPages;
  } else {
    ++tally->failed[static_cast<int>(state.outcome)];
    if (state.outcome == Outcome::kInput && state.nInputFailures >= state.nInputTries) {
      ++tally->nForGoodNow;
    }
  }
}

void ReapChildren(RunLoop* loop, const BatchPlace& place) {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    for (size_t at = 0; at < loop->running.size(); ++at) {
      RunningDocument& doc = loop->running[at];
      if (doc.pid != pid) continue;
      // A conversion that has ended goes on as the child making its thumbnails, if one starts.
      if (!doc.bMakingThumbnails && EndConversion(&doc, status, place)) break;
      Count(RecordDocument(&doc, place), &loop->tally);
      loop->running.erase(loop->running.begin() + static_cast<long>(at));
      break;
    }
  }
}

enum class Settled { kNo, kDone, kGivenUp };

// Whether the document needs no run: done, or failed for good. *state is its state, when it
// has one (known tells).
Settled SettledState(const ManifestEntry& entry, const BatchPlace& place, DocumentState* state,
                     bool* known) {
  *known = ReadDocumentState(StatePath(place.sStateFolder, entry.sId), state);
  if (!*known) return Settled::kNo;
  if (DocumentIsDone(entry, *state)) return Settled::kDone;
  return DocumentFailedForGood(entry, *state, place.nInputTries) ? Settled::kGivenUp : Settled::kNo;
}

void CountSettled(Settled settled, Tally* tally) {
  if (settled == Settled::kDone) ++tally->nSkipped;
  if (settled == Settled::kGivenUp) ++tally->nGivenUp;
}

// Settles the next document of the share: passed over when another run holds it (and its lock
// is not older than takeOverAfter seconds, when that is set), else started. The state is read
// again under the lock, since another run may have finished the document meanwhile.
void StartNext(RunLoop* loop, const BatchPlace& place, long takeOverAfter) {
  const ManifestEntry& entry = *loop->share[loop->nNext++];
  // A lock there before this run took it was one of a run that is gone (or was taken over
  // from a lost host): what that run's conversion staged is left beside the result.
  struct stat lock {};
  const bool lockWasThere =
      ::stat(DocumentLockPath(place.sStateFolder, entry.sId).c_str(), &lock) == 0;
  std::string error;
  if (!TakeDocumentLock(place.sStateFolder, entry, takeOverAfter, &error)) {
    if (error.empty()) {
      ++loop->tally.nElsewhere;
      return;
    }
    // The lock could not be made (a full or read-only state folder): the environment's fault.
    std::cerr << "tiffnorm-batch: " << error << std::endl;
    ++loop->tally.failed[static_cast<int>(Outcome::kEnvironment)];
    return;
  }
  DocumentState previous;
  bool known = false;
  const Settled settled = SettledState(entry, place, &previous, &known);
  if (settled != Settled::kNo) {
    ReleaseDocumentLock(place.sStateFolder, entry.sId);
    CountSettled(settled, &loop->tally);
    return;
  }
  if (lockWasThere) RemoveStagingFolders(entry.sResult);
  RunningDocument doc;
  if (StartDocument(entry, place, known ? &previous : nullptr, &doc)) {
    loop->running.push_back(doc);
  } else {
    Count(doc.state, &loop->tally);
  }
}

// Refreshes the locks of the running documents once a kLockRefreshSeconds: an old lock is one
// of a lost run.
void RefreshLocks(RunLoop* loop, const BatchPlace& place) {
  const auto now = std::chrono::steady_clock::now();
  if (now - loop->locksRefreshed < std::chrono::seconds(kLockRefreshSeconds)) return;
  loop->locksRefreshed = now;
  for (const RunningDocument& doc : loop->running) {
    RefreshDocumentLock(place.sStateFolder, doc.entry.sId);
  }
}

std::string Duration(double seconds) {
  const long total = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

// The progress line: documents settled of all, failures, pages per second, time left. The
// time left is that of the conversions so far for each document still to convert: the
// documents found done or given up before the first start take no time and count in neither.
void ShowProgress(RunLoop& loop) {
  const Tally& t = loop.tally;
  const int settled = t.nSkipped + t.nGivenUp + t.nConverted + t.nElsewhere + t.Failures();
  const int ended = t.nConverted + t.Failures();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - loop.start).count();
  const size_t toConvert = loop.share.size() - loop.nNext + loop.running.size();
  const std::string left =
      ended == 0 ? std::string("?") : Duration(elapsed / ended * static_cast<double>(toConvert));
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f",
                elapsed > 0 ? static_cast<double>(t.nPages) / elapsed : 0.0);
  std::ostringstream line;
  line << settled << "/" << t.nTotal << " done, " << t.Failures() << " failed, " << rate
       << " pages/s, " << left << " left";
  if (line.str() == loop.sProgressShown) return;
  loop.sProgressShown = line.str();
  std::cerr << "\r" << loop.sProgressShown << "\x1b[K" << std::flush;
}

void PrintSummary(const Tally& t) {
  std::cout << "documents in this share: " << t.nTotal << "\nconverted: " << t.nConverted
            << "\nskipped as done: " << t.nSkipped << "\nskipped as failed for good: " << t.nGivenUp
            << "\nrunning elsewhere: " << t.nElsewhere << "\nfailed: " << t.Failures() << " (input "
            << t.failed[1] << ", environment " << t.failed[2] << ", killed " << t.failed[3]
            << ")\nfailed for good now: " << t.nForGoodNow << "\nnot started: " << t.nNotStarted
            << std::endl;
}

// The id with its high bits folded into its low ones (MurmurHash3's 64-bit finaliser). The low
// bits of FNV-1a depend only on the low bits of each byte, so the id alone shares badly: a
// planned manifest's input and result end in the same names, their bytes cancel in the lowest
// bit, and every document had the same id parity, all in one half of an even count of shares.
uint64_t ShareHash(uint64_t id) {
  id ^= id >> 33;
  id *= 0xff51afd7ed558ccdULL;
  id ^= id >> 33;
  id *= 0xc4ceb9fe1a85ec53ULL;
  return id ^ (id >> 33);
}

}  // namespace

bool InShare(const ManifestEntry& entry, const RunOptions& options) {
  return ShareHash(entry.nIdHash) % static_cast<uint64_t>(options.nShards) ==
         static_cast<uint64_t>(options.nShard);
}

int RunDocuments(const std::vector<ManifestEntry>& entries, const BatchPlace& place,
                 const RunOptions& options) {
  RunLoop loop;
  // The documents that need no run are counted first, so that the loop and its progress line
  // hold only those to convert.
  for (const ManifestEntry& entry : entries) {
    if (!InShare(entry, options)) continue;
    ++loop.tally.nTotal;
    DocumentState state;
    bool known = false;
    const Settled settled = SettledState(entry, place, &state, &known);
    CountSettled(settled, &loop.tally);
    if (settled == Settled::kNo) loop.share.push_back(&entry);
  }
  BlockSignals(&loop);
  loop.start = std::chrono::steady_clock::now();
  for (;;) {
    while (loop.nStopSignal == 0 && loop.nNext < loop.share.size() &&
           static_cast<int>(loop.running.size()) < options.nJobs) {
      StartNext(&loop, place, options.nTakeOverAfter);
      TakeSignals(&loop, 0);
    }
    if (loop.running.empty() && (loop.nStopSignal != 0 || loop.nNext == loop.share.size())) break;
    if (options.bProgress) ShowProgress(loop);
    // A child that ended while documents were being started has been seen already.
    if (!loop.bChildEnded) TakeSignals(&loop, options.bProgress ? 1 : 60);
    loop.bChildEnded = false;
    ReapChildren(&loop, place);
    RefreshLocks(&loop, place);
  }
  if (options.bProgress) {
    ShowProgress(loop);
    std::cerr << std::endl;
  }
  loop.tally.nNotStarted = static_cast<int>(loop.share.size() - loop.nNext);
  PrintSummary(loop.tally);
  if (loop.nStopSignal != 0) return 128 + loop.nStopSignal;
  const Tally& t = loop.tally;
  return t.nConverted + t.nSkipped + t.nGivenUp + t.nForGoodNow == t.nTotal ? 0 : kRetryMayHelp;
}
