// The ordered pipeline of pages converted several at once: children that convert a page each
// and report back through a pipe, taken up in page order.
#include "multipage/page_pipeline.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "convert/imaging_module.h"
#include "core/append_page.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/tiff_handlers.h"
#include "platform/file_ops.h"

namespace {

bool gChildrenAllowed = true;

// Where the conversion would place it, the result's temporary page (see ConvertImage).
std::string TemporaryPageOf(const std::string& sFileResult) {
  return sFileResult + ".ResultSinglePage.tif";
}

bool SendPiece(const FileDescriptor& report, ReportPiece kind, const std::string& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  char header[1 + sizeof length];
  header[0] = static_cast<char>(kind);
  std::memcpy(header + 1, &length, sizeof length);
  return report.WriteAll(header, sizeof header) && report.WriteAll(payload.data(), length);
}

bool ReadPiece(const FileDescriptor& report, ReportPiece* kind, std::string* payload) {
  char header[1 + sizeof(uint32_t)];
  uint32_t length = 0;
  if (!report.ReadExactly(header, sizeof header)) return false;
  *kind = static_cast<ReportPiece>(header[0]);
  std::memcpy(&length, header + 1, sizeof length);
  payload->assign(length, '\0');
  return length == 0 || report.ReadExactly(&(*payload)[0], length);
}

// What a child needs where the conversion calls back without context: its report and the
// names it shows in place of its own. Set only in a child.
struct ChildSide {
  const FileDescriptor* report = nullptr;
  std::vector<std::pair<std::string, std::string>> shownNames;  // actual, shown
};
ChildSide gChild;

// text with the child's own file names replaced by the names a run converting one page at a
// time shows.
std::string WithShownNames(const std::string& text) {
  std::string shown = text;
  for (const auto& [actual, name] : gChild.shownNames) {
    for (size_t at = shown.find(actual); at != std::string::npos;
         at = shown.find(actual, at + name.size())) {
      shown.replace(at, actual.size(), name);
    }
  }
  return shown;
}

void SendExitCode() {
  std::string code(sizeof nExitCode, '\0');
  std::memcpy(&code[0], &nExitCode, sizeof nExitCode);
  SendPiece(*gChild.report, ReportPiece::kExitCode, code);
}

// Called by the conversion where it would append the page: what came before goes first.
void AppendHere() {
  std::cout.flush();
  std::cerr.flush();
  SendExitCode();
  SendPiece(*gChild.report, ReportPiece::kAppendHere, std::string());
}

// The child's work: converts sPageFile into sConvertedFile with its output sent as its report.
void ConvertInChild(const FileDescriptor& report, const PipelinePage& page,
                    const std::string& sConvertedFile, const std::string& sFileResult) {
  gChild.report = &report;
  gChild.shownNames.clear();
  if (page.sPageFile != page.sShownName) {
    gChild.shownNames.emplace_back(page.sPageFile, page.sShownName);
  }
  gChild.shownNames.emplace_back(sConvertedFile, TemporaryPageOf(sFileResult));
  RewriteTiffMessagesWith(WithShownNames);
  nExitCode = 0;
  {
    RedirectOutput redirect([&report](OutputStream stream, std::string text) {
      SendPiece(report,
                stream == OutputStream::kStandardError ? ReportPiece::kStandardError
                                                       : ReportPiece::kStandardOutput,
                WithShownNames(text));
    });
    try {
      ConvertImageForAppendInChild(page.sPageFile, sConvertedFile, AppendHere);
    } catch (const std::exception& exception) {
      std::cout.flush();
      SendPiece(report, ReportPiece::kThrown, WithShownNames(exception.what()));
    }
  }
  SendExitCode();
  SendPiece(report, ReportPiece::kDone, std::string());
}

// Ends a child whose report is not wanted: what is left of it is read and dropped, so that
// the child finishes its page and ends, and the child is waited for.
std::string EndChild(ChildProcess& child) {
  child.report.Drain();
  child.report.Close();
  return WaitForChild(child.pid);
}

}  // namespace

bool ChildrenAllowed() { return gChildrenAllowed; }

PagePipeline::PagePipeline(std::string sFileResult, int32_t nPageCount)
    : sFileResult_(std::move(sFileResult)), nPageCount_(nPageCount) {}

PagePipeline::~PagePipeline() { Discard(); }

// The converted page that the page's child writes; it carries the page number, since several
// exist at once.
std::string PagePipeline::ConvertedPageOf(const PipelinePage& page) const {
  return sFileResult_ + ".ResultSinglePage." + std::to_string(page.number) + ".tif";
}

void PagePipeline::Add(PipelinePage page) { pages_.push_back(std::move(page)); }

bool PagePipeline::StartLast(const std::string& sChildFile) {
  PipelinePage& page = pages_.back();
  if (!gChildrenAllowed) return false;
  const std::string sOwnFile = page.sPageFile;
  if (sChildFile != sOwnFile) {
    if (!RenameFile(sOwnFile, sChildFile)) return false;
    page.sPageFile = sChildFile;
  }
  const std::string sConvertedFile = ConvertedPageOf(page);
  page.child = StartChild([&](const FileDescriptor& report) {
    ConvertInChild(report, page, sConvertedFile, sFileResult_);
  });
  if (!page.child && page.sPageFile != sOwnFile && RenameFile(page.sPageFile, sOwnFile)) {
    page.sPageFile = sOwnFile;
  }
  return page.child.has_value();
}

bool PagePipeline::RoomAhead(int32_t atOnce) const {
  if (!gChildrenAllowed || (!pages_.empty() && !pages_.back().child)) return false;
  int32_t inChildren = 0;
  for (const PipelinePage& page : pages_) inChildren += page.child ? 1 : 0;
  return inChildren < atOnce;
}

void PagePipeline::ShowNextHeldBack() {
  PipelinePage& page = pages_.front();
  ReplayOutput(page.heldBack);
  if (page.heldBackExitCode != 0) nExitCode = page.heldBackExitCode;
  page.heldBack.clear();
  page.heldBackExitCode = 0;
}

void PagePipeline::TakeUpNext() {
  ShowNextHeldBack();
  PipelinePage& page = pages_.front();
  if (page.child) {
    TakeUpReport(page);  // pops the page
    return;
  }
  gChildrenAllowed = false;
  ConvertImageOnDemand(page.sPageFile, sFileResult_, nPageCount_);
  DeleteFile(page.sPageFile);
  pages_.pop_front();
}

// The report is taken up piece by piece as the child writes it, up to the page's end.
void PagePipeline::TakeUpReport(PipelinePage& page) {
  const std::string sConvertedFile = ConvertedPageOf(page);
  bool done = false;
  std::string thrown;
  ReportPiece kind = ReportPiece::kDone;
  std::string payload;
  RecordedOutput piece(1);
  while (!done && ReadPiece(page.child->report, &kind, &payload)) {
    switch (kind) {
      case ReportPiece::kStandardOutput:
      case ReportPiece::kStandardError:
        piece[0] = {kind == ReportPiece::kStandardError ? OutputStream::kStandardError
                                                        : OutputStream::kStandardOutput,
                    payload};
        ReplayOutput(piece);
        break;
      case ReportPiece::kExitCode:
        if (payload.size() == sizeof(int32_t)) {
          int32_t code = 0;
          std::memcpy(&code, payload.data(), sizeof code);
          if (code != 0) nExitCode = code;
        }
        break;
      case ReportPiece::kAppendHere: {
        const std::string sFileResultSinglePage = TemporaryPageOf(sFileResult_);
        RenameFile(sConvertedFile, sFileResultSinglePage);
        AppendPage(sFileResultSinglePage, sFileResult_);
        DeleteFile(sFileResultSinglePage);
        break;
      }
      case ReportPiece::kThrown:
        thrown = payload;
        break;
      case ReportPiece::kDone:
        done = true;
        break;
    }
  }
  const std::string how = EndChild(*page.child);
  DeleteFile(sConvertedFile);
  DeleteFile(page.sPageFile);
  pages_.pop_front();
  if (!thrown.empty()) throw std::runtime_error(thrown);
  if (!done || !how.empty()) {
    LogLine("The conversion of the page ended abnormally: ", how.empty() ? "no report" : how);
    nExitCode = 1;
  }
}

void PagePipeline::Discard() {
  while (!pages_.empty()) {
    PipelinePage& page = pages_.front();
    if (page.child) {
      EndChild(*page.child);
      DeleteFile(ConvertedPageOf(page));
    }
    DeleteFile(page.sPageFile);
    pages_.pop_front();
  }
}
