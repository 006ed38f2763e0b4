// The ordered pipeline of pages converted several at once: worker processes that convert page
// after page, each reporting back through a pipe, taken up in page order.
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
#include "platform/run_ending.h"

namespace {

// False once a page has been converted in this process: the imaging library may then run
// threads of its own, which a worker started afterwards would not have, so the rest of the
// run converts one page at a time.
bool gChildrenAllowed = true;

// The one kind of piece on a job channel: a job (see ServePages).
constexpr uint8_t kJob = 0;

// Where the conversion would place it, the result's temporary page (see ConvertImage).
std::string TemporaryPageOf(const std::string& sFileResult) {
  return sFileResult + ".ResultSinglePage.tif";
}

// A piece of a report or a job: its kind, its payload's length, its payload.
std::string Piece(uint8_t kind, const std::string& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  std::string piece(1 + sizeof length, static_cast<char>(kind));
  std::memcpy(&piece[1], &length, sizeof length);
  return piece + payload;
}

bool SendPiece(const FileDescriptor& report, ReportPiece kind, const std::string& payload) {
  const std::string piece = Piece(static_cast<uint8_t>(kind), payload);
  return report.WriteAll(piece.data(), piece.size());
}

// Reads the next piece; false at the end or on a cut piece.
bool ReadPiece(const FileDescriptor& from, uint8_t* kind, std::string* payload) {
  char header[1 + sizeof(uint32_t)];
  uint32_t length = 0;
  if (!from.ReadExactly(header, sizeof header)) return false;
  *kind = static_cast<uint8_t>(header[0]);
  std::memcpy(&length, header + 1, sizeof length);
  payload->assign(length, '\0');
  return length == 0 || from.ReadExactly(&(*payload)[0], length);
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

// A worker's page: converts sPageFile into sConvertedFile with its output sent as its report.
// False when an exception from outside the imaging library ended it.
bool ConvertInChild(const FileDescriptor& report, const std::string& sPageFile,
                    const std::string& sShownName, const std::string& sConvertedFile,
                    const std::string& sFileResult) {
  gChild.report = &report;
  gChild.shownNames.clear();
  if (sPageFile != sShownName) gChild.shownNames.emplace_back(sPageFile, sShownName);
  gChild.shownNames.emplace_back(sConvertedFile, TemporaryPageOf(sFileResult));
  RewriteTiffMessagesWith(WithShownNames);
  nExitCode = 0;
  bool converted = true;
  {
    RedirectOutput redirect([&report](OutputStream stream, const std::string& text) {
      SendPiece(report,
                stream == OutputStream::kStandardError ? ReportPiece::kStandardError
                                                       : ReportPiece::kStandardOutput,
                WithShownNames(text));
    });
    try {
      ConvertImageForAppendInChild(sPageFile, sConvertedFile, AppendHere);
    } catch (const std::exception& exception) {
      std::cout.flush();
      SendPiece(report, ReportPiece::kThrown, WithShownNames(exception.what()));
      converted = false;
    }
  }
  SendExitCode();
  SendPiece(report, ReportPiece::kDone, std::string());
  return converted;
}

// A worker's life: page after page from its job channel, until the channel ends or an
// exception from outside the imaging library ends a page. A job is the page file, its shown
// name and the converted page's file, each ended by a NUL (no path holds one).
void ServePages(const FileDescriptor& report, const FileDescriptor& jobs,
                const std::string& sFileResult) {
  uint8_t kind = 0;
  std::string job;
  while (ReadPiece(jobs, &kind, &job) && kind == kJob) {
    std::vector<std::string> names;
    for (size_t start = 0, end; (end = job.find('\0', start)) != std::string::npos;
         start = end + 1) {
      names.push_back(job.substr(start, end - start));
    }
    if (names.size() != 3 || !ConvertInChild(report, names[0], names[1], names[2], sFileResult)) {
      return;
    }
  }
}

}  // namespace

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
  const std::string job =
      page.sPageFile + '\0' + page.sShownName + '\0' + ConvertedPageOf(page) + '\0';
  const std::string piece = Piece(kJob, job);
  // A waiting worker takes the page, else a new one; one that has gone while it waited is
  // replaced, once. Its job channel is a socket, so that a send to it fails instead of
  // raising SIGPIPE.
  for (int attempt = 0; attempt < 2 && !page.child; ++attempt) {
    std::optional<ChildProcess> worker = TakeWorker();
    if (!worker) break;
    if (worker->jobs.SendAll(piece.data(), piece.size())) {
      page.child = std::move(worker);
    } else {
      EndChild(*worker);
    }
  }
  if (!page.child && page.sPageFile != sOwnFile && RenameFile(page.sPageFile, sOwnFile)) {
    page.sPageFile = sOwnFile;
  }
  return page.child.has_value();
}

// A worker that waits for a page, else a new one; none when the system refuses.
std::optional<ChildProcess> PagePipeline::TakeWorker() {
  if (!waiting_.empty()) {
    std::optional<ChildProcess> worker = std::move(waiting_.back());
    waiting_.pop_back();
    return worker;
  }
  return StartChild(
      [this](const FileDescriptor& report, const FileDescriptor& jobs) {
        // The other workers' channels are theirs: a copy held here would keep them from
        // seeing their job channel end.
        for (ChildProcess& other : waiting_) {
          other.report.Close();
          other.jobs.Close();
        }
        for (PipelinePage& other : pages_) {
          if (other.child) {
            other.child->report.Close();
            other.child->jobs.Close();
          }
        }
        ServePages(report, jobs, sFileResult_);
      },
      true);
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
  uint8_t kind = 0;
  std::string payload;
  RecordedOutput piece(1);
  bool appendFailed = false;
  while (!done) {
    // A signal that ends the run ends it here too, however long the child takes.
    WaitReadableOrEnding(page.child->report.Get());
    if (!ReadPiece(page.child->report, &kind, &payload)) break;
    switch (static_cast<ReportPiece>(kind)) {
      case ReportPiece::kStandardOutput:
        // A page whose append failed is not in the result: its Result line does not stand.
        if (appendFailed && payload.rfind("Result: ", 0) == 0) {
          appendFailed = false;
          break;
        }
        [[fallthrough]];
      case ReportPiece::kStandardError:
        piece[0] = {static_cast<ReportPiece>(kind) == ReportPiece::kStandardError
                        ? OutputStream::kStandardError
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
        appendFailed = AppendPage(sFileResultSinglePage, sFileResult_) == 0;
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
  // A worker that finished its page waits for the next; any other is ended.
  std::string how;
  if (done && thrown.empty()) {
    waiting_.push_back(std::move(*page.child));
  } else {
    how = EndChild(*page.child);
  }
  page.child.reset();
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
  for (ChildProcess& worker : waiting_) EndChild(worker);
  waiting_.clear();
}
