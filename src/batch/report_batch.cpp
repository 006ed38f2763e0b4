// Reading every document's state into a report.
#include "batch/report_batch.h"

#include <cstdio>
#include <string>

#include "batch/document_lock.h"
#include "batch/document_state.h"
#include "batch/leftovers.h"

namespace {

struct Failure {
  const ManifestEntry* entry;
  DocumentState state;
};

struct Totals {
  int nDone = 0, nNotRun = 0;
  int failed[4] = {0, 0, 0, 0};  // by Outcome
  long long nPages = 0;
  double seconds = 0;
  std::vector<Failure> failures;
  // Files of runs in the state folder that no run of this host will remove: those of other
  // hosts, and those of gone runs of this host until the next run here.
  std::vector<Leftover> leftovers;
};

Totals Gather(const std::vector<ManifestEntry>& entries, const std::string& stateFolder) {
  Totals totals;
  for (const ManifestEntry& entry : entries) {
    DocumentState state;
    const bool known = ReadDocumentState(StatePath(stateFolder, entry.sId), &state) &&
                       state.sInput == entry.sInput && state.sResult == entry.sResult;
    if (known) totals.seconds += state.seconds;
    if (known && DocumentIsDone(entry, state)) {
      ++totals.nDone;
      totals.nPages += state.nPages;
    } else if (known && state.outcome != Outcome::kDone) {
      ++totals.failed[static_cast<int>(state.outcome)];
      totals.failures.push_back({&entry, state});
    } else {
      ++totals.nNotRun;  // never run, or changed since its conversion
    }
  }
  for (const Leftover& leftover : ListLeftovers(stateFolder)) {
    if (leftover.bGone || leftover.sHost != HostName()) totals.leftovers.push_back(leftover);
  }
  return totals;
}

// Failed as input as many times as the run that recorded it allowed, and unchanged since: no
// run with that limit retries it.
bool ForGood(const Failure& failure) {
  return failure.state.nInputTries > 0 &&
         DocumentFailedForGood(*failure.entry, failure.state, failure.state.nInputTries);
}

// The text as a JSON string, quotes included. Bytes from 0x80 up pass unchanged.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

void WriteJson(const Totals& t, size_t documents, std::ostream& out) {
  out << "{\"documents\":" << documents << ",\"done\":" << t.nDone << ",\"input\":" << t.failed[1]
      << ",\"environment\":" << t.failed[2] << ",\"killed\":" << t.failed[3]
      << ",\"not_run\":" << t.nNotRun << ",\"pages\":" << t.nPages
      << ",\"seconds\":" << SecondsText(t.seconds) << ",\"failed\":[";
  for (size_t at = 0; at < t.failures.size(); ++at) {
    const Failure& f = t.failures[at];
    out << (at > 0 ? "," : "") << "{\"input\":" << JsonString(f.entry->sInput)
        << ",\"result\":" << JsonString(f.entry->sResult)
        << ",\"outcome\":" << JsonString(OutcomeName(f.state.outcome))
        << ",\"exit\":" << f.state.nExit << ",\"reason\":" << JsonString(f.state.sReason)
        << ",\"for_good\":" << (ForGood(f) ? "true" : "false") << "}";
  }
  out << "],\"left\":[";
  for (size_t at = 0; at < t.leftovers.size(); ++at) {
    const Leftover& left = t.leftovers[at];
    out << (at > 0 ? "," : "") << "{\"path\":" << JsonString(left.sPath)
        << ",\"host\":" << JsonString(left.sHost) << ",\"pid\":" << left.nPid << "}";
  }
  out << "]}" << std::endl;
}

void WriteText(const Totals& t, size_t documents, std::ostream& out) {
  out << "documents: " << documents << "\ndone: " << t.nDone << "\ninput: " << t.failed[1]
      << "\nenvironment: " << t.failed[2] << "\nkilled: " << t.failed[3]
      << "\nnot run: " << t.nNotRun << "\npages: " << t.nPages
      << "\nseconds: " << SecondsText(t.seconds) << "\n";
  for (const Failure& f : t.failures) {
    out << "\n"
        << OutcomeName(f.state.outcome) << " (exit " << f.state.nExit
        << (ForGood(f) ? ", failed for good" : "") << "): " << f.entry->sInput << " -> "
        << f.entry->sResult << "\n  " << f.state.sReason << "\n";
  }
  for (const Leftover& left : t.leftovers) {
    out << "\nleft by " << left.sHost << " pid " << left.nPid << ": " << left.sPath;
  }
  if (!t.leftovers.empty()) out << "\n";
  out << std::flush;
}

}  // namespace

int ReportBatch(const std::vector<ManifestEntry>& entries, const std::string& stateFolder,
                bool json, std::ostream& out) {
  const Totals totals = Gather(entries, stateFolder);
  if (json) {
    WriteJson(totals, entries.size(), out);
  } else {
    WriteText(totals, entries.size(), out);
  }
  return totals.nDone == static_cast<int>(entries.size()) ? 0 : 1;
}
