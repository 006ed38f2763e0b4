// The HTML report: one self-contained page and a folder of thumbnails beside it.
#include "batch/write_html_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "batch/document_lock.h"
#include "batch/gather_report.h"
#include "batch/make_thumbnails.h"
#include "batch/report_batch.h"
#include "platform/file_ops.h"

namespace {

const char kStyle[] =
    "body{font-family:sans-serif;margin:1em 2em;color:#222}"
    "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:2px 8px;"
    "text-align:left;vertical-align:top}"
    ".doc{border-top:1px solid #999;padding:6px 0}.doc h3{margin:4px 0;font-size:1em}"
    ".standing{display:inline-block;min-width:7em;padding:1px 6px;color:#fff}"
    ".done .standing{background:#2a7d2a}.warned .standing{background:#b8860b}"
    ".failed .standing{background:#b22222}.locked .standing,.not-run .standing{background:#666}"
    "figure{display:inline-block;margin:4px 8px 4px 0;vertical-align:top;text-align:center}"
    "figure img{border:1px solid #999;max-width:160px;max-height:160px}"
    ".arrow{display:inline-block;font-size:2em;vertical-align:top;margin:50px 8px 0 0}"
    ".none{display:inline-block;width:120px;height:160px;border:1px dashed #999;color:#666;"
    "text-align:center;"
    "font-size:.8em;line-height:160px}"
    "pre{background:#f4f4f4;padding:4px;white-space:pre-wrap;font-size:.85em}";

const char* const kStandingNames[] = {"done", "warned", "failed", "locked", "not-run"};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Link(const std::string& path) {
  return "<a href=\"" + FileAddress(path) + "\">" + HtmlText(path) + "</a>";
}

std::string DocumentLink(const DocumentReport* doc) {
  return "<a href=\"#d" + doc->entry->sId + "\">" + HtmlText(doc->entry->sInput) + "</a>";
}

void WriteCounts(const BatchReport& r, std::ostream& out) {
  const std::pair<const char*, long long> counts[] = {
      {"documents", static_cast<long long>(r.documents.size())},
      {"done", r.nDone},
      {"warned", r.nWarned},
      {"input", r.failed[1]},
      {"environment", r.failed[2]},
      {"killed", r.failed[3]},
      {"locked", r.nLocked},
      {"not run", r.nNotRun},
      {"pages", r.nPages}};
  out << "<table id=\"counts\">";
  for (const auto& [name, count] : counts) {
    out << "<tr><th>" << name << "</th><td>" << count << "</td></tr>";
  }
  out << "<tr><th>seconds</th><td>" << SecondsText(r.seconds) << "</td></tr></table>\n";
}

void WriteGroups(const std::vector<ReasonGroup>& groups, const char* id, const char* title,
                 std::ostream& out) {
  if (groups.empty()) return;
  out << "<h2>" << title << "</h2><table id=\"" << id << "\"><tr>"
      << (groups[0].sOutcome.empty() ? "" : "<th>class</th>")
      << "<th>documents</th><th>reason</th><th>among them</th></tr>\n";
  for (const ReasonGroup& g : groups) {
    out << "<tr>" << (g.sOutcome.empty() ? "" : "<td>" + g.sOutcome + "</td>") << "<td>"
        << g.documents.size() << "</td><td>" << HtmlText(g.sReason) << "</td><td>";
    for (size_t at = 0; at < g.documents.size() && at < 3; ++at) {
      out << (at > 0 ? ", " : "") << DocumentLink(g.documents[at]);
    }
    if (g.documents.size() > 3) out << " and " << g.documents.size() - 3 << " more";
    out << "</td></tr>\n";
  }
  out << "</table>\n";
}

void WriteLocked(const BatchReport& r, std::ostream& out) {
  const std::vector<const DocumentReport*> locked = r.Where(Standing::kLocked);
  if (locked.empty()) return;
  const long long now = static_cast<long long>(std::time(nullptr));
  out << "<h2>Locked</h2><table id=\"locked\"><tr><th>document</th><th>host</th><th>pid</th>"
         "<th>taken</th><th>refreshed</th></tr>\n";
  for (const DocumentReport* d : locked) {
    out << "<tr><td>" << DocumentLink(d) << "</td><td>" << HtmlText(d->lock.sHost) << "</td><td>"
        << d->lock.nPid << (d->lock.bProcessGone ? " (gone)" : "") << "</td><td>"
        << ClockDuration(std::max(0LL, now - d->lock.nTaken)) << " ago</td><td>"
        << ClockDuration(std::max(0LL, now - d->lock.nRefreshed)) << " ago</td></tr>\n";
  }
  out << "</table>\n";
}

// Copies the thumbnail into DIR/thumbs and writes its figure, linked to the file it shows;
// a dashed box where there is none.
void WriteFigure(const std::string& thumbnail, const std::string& dir, const std::string& name,
                 const std::string& target, const std::string& caption, std::ostream& out) {
  out << "<figure>";
  if (CopyFileOverwrite(thumbnail, dir + "/thumbs/" + name)) {
    out << "<a href=\"" << FileAddress(target) << "\"><img src=\"thumbs/" << name << "\" alt=\""
        << caption << "\"></a>";
  } else {
    out << "<span class=\"none\">no picture</span>";
  }
  out << "<figcaption>" << caption << "</figcaption></figure>";
}

void WriteDocument(const DocumentReport& d, const std::string& stateFolder, const std::string& dir,
                   std::ostream& out) {
  const ManifestEntry& e = *d.entry;
  std::string standing = d.standing == Standing::kFailed
                             ? OutcomeName(d.state.outcome)
                             : kStandingNames[static_cast<int>(d.standing)];
  if (d.standing == Standing::kNotRun) standing = "not run";
  if (d.bForGood) standing += ", failed for good";
  out << "<div class=\"doc " << kStandingNames[static_cast<int>(d.standing)] << "\" id=\"d" << e.sId
      << "\"><h3><span class=\"standing\">" << standing << "</span> " << Link(e.sInput)
      << " &rarr; " << Link(e.sResult) << "</h3>\n<div class=\"pictures\">";
  WriteFigure(InputThumbnailPath(stateFolder, e.sId), dir, e.sId + ".input.jpg", e.sInput,
              "input, page 1", out);
  out << "<span class=\"arrow\">&rarr;</span>";
  const bool done = d.standing == Standing::kDone || d.standing == Standing::kWarned;
  const long long pages = done ? d.state.nPages : 0;
  for (int page = 1; page <= pages && page <= kThumbnailPages; ++page) {
    const std::string name = e.sId + ".page" + std::to_string(page) + ".jpg";
    WriteFigure(ResultThumbnailPath(stateFolder, e.sId, page), dir, name, e.sResult,
                "result, page " + std::to_string(page), out);
  }
  if (pages > kThumbnailPages) out << "<span class=\"more\">of " << pages << " pages</span>";
  if (!done) out << "<span class=\"none\">no result</span>";
  out << "</div>\n<p class=\"settings\">settings: " << HtmlText(JoinWithTabs(e.settings))
      << "</p>\n";
  if (d.standing == Standing::kFailed) {
    out << "<p class=\"reason\">" << HtmlText(d.state.sReason) << "</p>\n";
  }
  for (const std::string& warning : d.warnings) {
    out << "<p class=\"warning\">" << HtmlText(warning) << "</p>\n";
  }
  if (d.bKnown) {
    const std::string log = LogPath(stateFolder, e.sId);
    out << "<details><summary>log</summary><pre>" << HtmlText(ReadText(log)) << "</pre>"
        << Link(log) << "</details>\n";
  }
  out << "</div>\n";
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  *error = "cannot make the folder " + path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string HtmlText(const std::string& bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size();) {
    const char c = bytes[at];
    const size_t length = Utf8SequenceLength(bytes, at);
    if (length == 0) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
      text += escape;
      ++at;
      continue;
    }
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '"':
        text += "&quot;";
        break;
      case '\'':
        text += "&#39;";
        break;
      default:
        text.append(bytes, at, length);
    }
    at += length;
  }
  return text;
}

std::string FileAddress(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char folder[4096];
    absolute = std::string(::getcwd(folder, sizeof folder) != nullptr ? folder : ".") + "/" + path;
  }
  std::string address = "file://";
  for (const char c : absolute) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::strchr("-._~/", c) != nullptr) {
      address += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      address += escape;
    }
  }
  return address;
}

bool WriteHtmlReport(const std::vector<ManifestEntry>& entries, const std::string& manifest,
                     const std::string& dir, std::string* error) {
  if (!MakeFolder(dir, error) || !MakeFolder(dir + "/thumbs", error)) return false;
  const std::string stateFolder = StateFolder(manifest);
  const BatchReport r = GatherReport(entries, stateFolder);
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Batch "
      << HtmlText(manifest) << "</title><style>" << kStyle << "</style></head><body>\n<h1>Batch "
      << Link(manifest) << "</h1>\n";
  WriteCounts(r, out);
  WriteGroups(r.failureGroups, "failures", "Failures by reason", out);
  WriteGroups(r.warningGroups, "warnings", "Warnings", out);
  WriteLocked(r, out);
  out << "<h2>Documents</h2>\n";
  for (const DocumentReport& d : r.documents) WriteDocument(d, stateFolder, dir, out);
  out << "</body></html>\n";
  const std::string page = out.str();
  const std::string path = dir + "/index.html";
  const std::string temporary = path + ".tmp." + HostName() + "." + std::to_string(::getpid());
  if (!WriteFileBytes(temporary, page.data(), page.size(), false, error) ||
      !RenameFile(temporary, path, error)) {
    DeleteFile(temporary);
    return false;
  }
  return true;
}
