// Reading every document's state, lock and log into a report.
#include "batch/gather_report.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace {

// The text with every occurrence of path replaced by name.
std::string ReplacePath(std::string text, const std::string& path, const std::string& name) {
  if (path.empty()) return text;
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
    text.replace(at, path.size(), name);
    at += name.size();
  }
  return text;
}

std::string Generalised(const std::string& reason, const ManifestEntry& entry) {
  return ReplacePath(ReplacePath(reason, entry.sInput, "<input>"), entry.sResult, "<result>");
}

std::vector<std::string> WarningLines(const std::string& logPath) {
  std::vector<std::string> warnings;
  std::ifstream log(logPath, std::ios::binary);
  for (std::string line; std::getline(log, line);) {
    if (IsWarningLine(line) &&
        std::find(warnings.begin(), warnings.end(), line) == warnings.end()) {
      warnings.push_back(line);
    }
  }
  return warnings;
}

// Puts the document into the group of its reason.
void AddToGroup(const std::string& outcome, const std::string& reason, const DocumentReport* doc,
                std::map<std::pair<std::string, std::string>, size_t>* index,
                std::vector<ReasonGroup>* groups) {
  const auto found = index->emplace(std::make_pair(outcome, reason), groups->size());
  if (found.second) groups->push_back({outcome, reason, {}});
  (*groups)[found.first->second].documents.push_back(doc);
}

void SortByCount(std::vector<ReasonGroup>* groups) {
  std::stable_sort(groups->begin(), groups->end(), [](const ReasonGroup& a, const ReasonGroup& b) {
    return a.documents.size() > b.documents.size();
  });
}

void Classify(const std::string& stateFolder, DocumentReport* doc, BatchReport* report) {
  const ManifestEntry& entry = *doc->entry;
  doc->bKnown = ReadDocumentState(StatePath(stateFolder, entry.sId), &doc->state) &&
                doc->state.sInput == entry.sInput && doc->state.sResult == entry.sResult;
  if (doc->bKnown) report->seconds += doc->state.seconds;
  if (doc->bKnown && DocumentIsDone(entry, doc->state)) {
    doc->warnings = WarningLines(LogPath(stateFolder, entry.sId));
    doc->standing = doc->warnings.empty() ? Standing::kDone : Standing::kWarned;
    ++(doc->warnings.empty() ? report->nDone : report->nWarned);
    report->nPages += doc->state.nPages;
  } else if (ReadDocumentLock(stateFolder, entry.sId, &doc->lock)) {
    doc->standing = Standing::kLocked;
    ++report->nLocked;
  } else if (doc->bKnown && doc->state.outcome != Outcome::kDone) {
    doc->standing = Standing::kFailed;
    doc->bForGood = doc->state.nInputTries > 0 &&
                    DocumentFailedForGood(entry, doc->state, doc->state.nInputTries);
    ++report->failed[static_cast<int>(doc->state.outcome)];
  } else {
    doc->standing = Standing::kNotRun;
    ++report->nNotRun;
  }
}

}  // namespace

bool IsWarningLine(const std::string& line) {
  return line.rfind("Warning in module ", 0) == 0 || line.rfind("Caught warning: ", 0) == 0;
}

std::vector<const DocumentReport*> BatchReport::Where(Standing standing) const {
  std::vector<const DocumentReport*> found;
  for (const DocumentReport& doc : documents) {
    if (doc.standing == standing) found.push_back(&doc);
  }
  return found;
}

BatchReport GatherReport(const std::vector<ManifestEntry>& entries,
                         const std::string& stateFolder) {
  BatchReport report;
  report.documents.resize(entries.size());
  for (size_t at = 0; at < entries.size(); ++at) {
    report.documents[at].entry = &entries[at];
    Classify(stateFolder, &report.documents[at], &report);
  }
  std::map<std::pair<std::string, std::string>, size_t> failures, warnings;
  for (const DocumentReport& doc : report.documents) {
    if (doc.standing == Standing::kFailed) {
      AddToGroup(OutcomeName(doc.state.outcome), Generalised(doc.state.sReason, *doc.entry), &doc,
                 &failures, &report.failureGroups);
    }
    for (const std::string& warning : doc.warnings) {
      AddToGroup("", Generalised(warning, *doc.entry), &doc, &warnings, &report.warningGroups);
    }
  }
  SortByCount(&report.failureGroups);
  SortByCount(&report.warningGroups);
  for (const Leftover& leftover : ListLeftovers(stateFolder)) {
    if (leftover.bGone || leftover.sHost != HostName()) report.leftovers.push_back(leftover);
  }
  return report;
}
