// Writing a gathered report as text or as JSON.
#include "batch/report_batch.h"

#include <cstdio>
#include <ctime>

#include "batch/gather_report.h"

namespace {

constexpr size_t kExamples = 3;  // the document names a reason's line shows

std::string Examples(const ReasonGroup& group) {
  std::string names;
  for (size_t at = 0; at < group.documents.size() && at < kExamples; ++at) {
    if (at > 0) names += ", ";
    names += group.documents[at]->entry->sInput;
  }
  if (group.documents.size() > kExamples) {
    names += " and " + std::to_string(group.documents.size() - kExamples) + " more";
  }
  return names;
}

std::string JsonExamples(const ReasonGroup& group) {
  std::string names = "[";
  for (size_t at = 0; at < group.documents.size() && at < kExamples; ++at) {
    names += (at > 0 ? "," : "") + JsonString(group.documents[at]->entry->sInput);
  }
  return names + "]";
}

long long SecondsAgo(long long then) {
  const long long ago = static_cast<long long>(std::time(nullptr)) - then;
  return ago > 0 ? ago : 0;
}

void WriteCounts(const BatchReport& r, std::ostream& out) {
  out << "documents: " << r.documents.size() << "\ndone: " << r.nDone << "\nwarned: " << r.nWarned
      << "\ninput: " << r.failed[1] << "\nenvironment: " << r.failed[2]
      << "\nkilled: " << r.failed[3] << "\nlocked: " << r.nLocked << "\nnot run: " << r.nNotRun
      << "\npages: " << r.nPages << "\nseconds: " << SecondsText(r.seconds) << "\n";
}

void WriteText(const BatchReport& r, std::ostream& out) {
  WriteCounts(r, out);
  if (!r.failureGroups.empty()) out << "\nfailures by reason:\n";
  for (const ReasonGroup& g : r.failureGroups) {
    out << "  " << g.documents.size() << " " << g.sOutcome << ": " << g.sReason << " ("
        << Examples(g) << ")\n";
  }
  if (!r.warningGroups.empty()) out << "\nwarnings:\n";
  for (const ReasonGroup& g : r.warningGroups) {
    out << "  " << g.documents.size() << ": " << g.sReason << " (" << Examples(g) << ")\n";
  }
  const std::vector<const DocumentReport*> locked = r.Where(Standing::kLocked);
  if (!locked.empty()) out << "\nlocked:\n";
  for (const DocumentReport* d : locked) {
    out << "  " << d->entry->sInput << " -> " << d->entry->sResult << ": host " << d->lock.sHost
        << ", pid " << d->lock.nPid << ", taken " << ClockDuration(SecondsAgo(d->lock.nTaken))
        << " ago, refreshed " << ClockDuration(SecondsAgo(d->lock.nRefreshed)) << " ago"
        << (d->lock.bProcessGone ? ", process gone" : "") << "\n";
  }
  const std::vector<const DocumentReport*> failed = r.Where(Standing::kFailed);
  const std::vector<const DocumentReport*> warned = r.Where(Standing::kWarned);
  if (!failed.empty() || !warned.empty()) out << "\n";
  for (const DocumentReport* d : failed) {
    out << OutcomeName(d->state.outcome) << " (exit " << d->state.nExit
        << (d->bForGood ? ", failed for good" : "") << "): " << d->entry->sInput << " -> "
        << d->entry->sResult << "\n  " << d->state.sReason << "\n";
  }
  for (const DocumentReport* d : warned) {
    out << "warned: " << d->entry->sInput << " -> " << d->entry->sResult << "\n";
    for (const std::string& warning : d->warnings) out << "  " << warning << "\n";
  }
  if (!r.leftovers.empty()) out << "\n";
  for (const Leftover& left : r.leftovers) {
    out << "left by " << left.sHost << " pid " << left.nPid << ": " << left.sPath << "\n";
  }
  out << std::flush;
}

void WriteJsonGroups(const std::vector<ReasonGroup>& groups, bool failures, std::ostream& out) {
  for (size_t at = 0; at < groups.size(); ++at) {
    const ReasonGroup& g = groups[at];
    out << (at > 0 ? ",{" : "{");
    if (failures) out << "\"outcome\":" << JsonString(g.sOutcome) << ",";
    out << (failures ? "\"reason\":" : "\"warning\":") << JsonString(g.sReason)
        << ",\"count\":" << g.documents.size() << ",\"examples\":" << JsonExamples(g) << "}";
  }
}

void WriteJson(const BatchReport& r, std::ostream& out) {
  out << "{\"documents\":" << r.documents.size() << ",\"done\":" << r.nDone
      << ",\"warned\":" << r.nWarned << ",\"input\":" << r.failed[1]
      << ",\"environment\":" << r.failed[2] << ",\"killed\":" << r.failed[3]
      << ",\"locked\":" << r.nLocked << ",\"not_run\":" << r.nNotRun << ",\"pages\":" << r.nPages
      << ",\"seconds\":" << SecondsText(r.seconds) << ",\"failures_by_reason\":[";
  WriteJsonGroups(r.failureGroups, true, out);
  out << "],\"warnings\":[";
  WriteJsonGroups(r.warningGroups, false, out);
  out << "],\"locked\":[";
  const char* comma = "";
  for (const DocumentReport* d : r.Where(Standing::kLocked)) {
    out << comma << "{\"input\":" << JsonString(d->entry->sInput)
        << ",\"result\":" << JsonString(d->entry->sResult)
        << ",\"host\":" << JsonString(d->lock.sHost) << ",\"pid\":" << d->lock.nPid
        << ",\"taken\":" << d->lock.nTaken << ",\"refreshed\":" << d->lock.nRefreshed
        << ",\"process_gone\":" << (d->lock.bProcessGone ? "true" : "false") << "}";
    comma = ",";
  }
  out << "],\"failed\":[";
  comma = "";
  for (const DocumentReport* d : r.Where(Standing::kFailed)) {
    out << comma << "{\"input\":" << JsonString(d->entry->sInput)
        << ",\"result\":" << JsonString(d->entry->sResult)
        << ",\"outcome\":" << JsonString(OutcomeName(d->state.outcome))
        << ",\"exit\":" << d->state.nExit << ",\"reason\":" << JsonString(d->state.sReason)
        << ",\"for_good\":" << (d->bForGood ? "true" : "false") << "}";
    comma = ",";
  }
  out << "],\"with_warnings\":[";
  comma = "";
  for (const DocumentReport* d : r.Where(Standing::kWarned)) {
    out << comma << "{\"input\":" << JsonString(d->entry->sInput)
        << ",\"result\":" << JsonString(d->entry->sResult) << ",\"warnings\":[";
    for (size_t at = 0; at < d->warnings.size(); ++at) {
      out << (at > 0 ? "," : "") << JsonString(d->warnings[at]);
    }
    out << "]}";
    comma = ",";
  }
  out << "],\"left\":[";
  for (size_t at = 0; at < r.leftovers.size(); ++at) {
    const Leftover& left = r.leftovers[at];
    out << (at > 0 ? "," : "") << "{\"path\":" << JsonString(left.sPath)
        << ",\"host\":" << JsonString(left.sHost) << ",\"pid\":" << left.nPid << "}";
  }
  out << "]}" << std::endl;
}

}  // namespace

size_t Utf8SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong form
    if (lead == 0xed) high = 0x9f;  // no surrogate
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xbf) return 0;
  }
  return length;
}

std::string JsonString(const std::string& bytes) {
  std::string quoted = "\"";
  for (size_t at = 0; at < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    const size_t length = Utf8SequenceLength(bytes, at);
    char escape[8];
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || length == 0) {
      std::snprintf(escape, sizeof escape, length == 0 ? "\\udc%02x" : "\\u%04x", c);
      quoted += escape;
    } else {
      quoted.append(bytes, at, length);
      at += length;
      continue;
    }
    ++at;
  }
  return quoted + "\"";
}

std::string ClockDuration(long long seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

int ReportBatch(const std::vector<ManifestEntry>& entries, const std::string& stateFolder,
                bool json, std::ostream& out) {
  const BatchReport report = GatherReport(entries, stateFolder);
  if (json) {
    WriteJson(report, out);
  } else {
    WriteText(report, out);
  }
  return report.nDone == static_cast<int>(entries.size()) ? 0 : 1;
}
