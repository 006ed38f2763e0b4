// Page conversions in worker processes, reported back through a pipe and taken up in order.
#include "multipage/page_workers.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "convert/imaging_module.h"
#include "core/append_page.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/log_capture.h"
#include "platform/file_ops.h"
#include "platform/worker_process.h"

namespace {

// The worker's report is a series of records: a kind, the payload's length, the payload.
// 'O' and 'E': a piece of standard output or standard error; 'X': nExitCode (4 bytes);
// 'A': the page is written, append it here; 'T': an exception from outside the imaging
// library, with its text; 'D': the worker is done.
int gReportFd = -1;
bool gWorkersAllowed = true;

void SendRecord(char kind, const std::string& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  char header[1 + sizeof length];
  header[0] = kind;
  std::memcpy(header + 1, &length, sizeof length);
  WriteToPipe(gReportFd, header, sizeof header);
  WriteToPipe(gReportFd, payload.data(), payload.size());
}

void SendExitCode() {
  std::string code(sizeof nExitCode, '\0');
  std::memcpy(&code[0], &nExitCode, sizeof nExitCode);
  SendRecord('X', code);
}

// Called by the conversion where it would append the page: what came before goes first.
void AppendHere() {
  std::cout.flush();
  std::cerr.flush();
  SendExitCode();
  SendRecord('A', std::string());
}

std::string TemporaryPageOf(const std::string& sFileResult) {
  return sFileResult + ".ResultSinglePage.tif";
}

// The worker's whole life: converts the page with its output sent through the pipe, then
// ends without returning.
[[noreturn]] void RunPageWorker(int fd, const PageWorker& worker, const std::string& sFileResult) {
  gReportFd = fd;
  ShowNameAs(worker.sPageFile, worker.sShownName);
  ShowNameAs(worker.sWorkFile, TemporaryPageOf(sFileResult));
  nExitCode = 0;
  {
    RedirectOutput redirect(
        [](char stream, std::string text) { SendRecord(stream, WithShownNames(std::move(text))); });
    try {
      ConvertImageForAppendInWorker(worker.sPageFile, worker.sWorkFile, AppendHere);
    } catch (const std::exception& exception) {
      std::cout.flush();
      SendRecord('T', WithShownNames(exception.what()));
    }
  }
  SendExitCode();
  SendRecord('D', std::string());
  EndWorkerProcess();
}

// Reads one record from report at *at; false at the end or on a cut record.
bool NextRecord(const std::string& report, size_t* at, char* kind, std::string* payload) {
  uint32_t length = 0;
  if (report.size() - *at < 1 + sizeof length) return false;
  *kind = report[*at];
  std::memcpy(&length, report.data() + *at + 1, sizeof length);
  if (report.size() - *at - 1 - sizeof length < length) return false;
  payload->assign(report, *at + 1 + sizeof length, length);
  *at += 1 + sizeof length + length;
  return true;
}

// Stops the worker, if one runs, without taking up its report.
void EndWorker(PageWorker& worker) {
  if (worker.pid > 0) {
    std::string ignored;
    ReadPipeToEnd(worker.fd, &ignored);
    WaitForWorker(worker.pid);
  }
  worker.pid = -1;
  worker.fd = -1;
}

// The pages of a file list started ahead of their turn; those not taken up are dropped.
struct RunningPages {
  std::deque<PageWorker> pages;
  ~RunningPages() {
    for (PageWorker& page : pages) DiscardPageWorker(page);
  }
};

}  // namespace

PageWorker StartPageWorker(const std::string& sPageFile, const std::string& sWorkerPageFile,
                           const std::string& sFileResult, int number) {
  PageWorker worker;
  worker.sPageFile = sPageFile;
  worker.sShownName = sPageFile;
  worker.sWorkFile = sFileResult + ".ResultSinglePage." + std::to_string(number) + ".tif";
  if (!gWorkersAllowed) return worker;
  if (sWorkerPageFile != sPageFile) {
    if (!RenameFile(sPageFile, sWorkerPageFile)) return worker;
    worker.sPageFile = sWorkerPageFile;
  }
  int fd = -1;
  const pid_t pid = StartWorkerProcess(&fd);
  if (pid == 0) RunPageWorker(fd, worker, sFileResult);
  if (pid < 0) {
    if (worker.sPageFile != sPageFile && RenameFile(worker.sPageFile, sPageFile)) {
      worker.sPageFile = sPageFile;
    }
    return worker;
  }
  worker.pid = pid;
  worker.fd = fd;
  return worker;
}

void FinishPageWorker(PageWorker& worker, const std::string& sFileResult, int32_t nPageCount) {
  if (worker.pid < 0) {
    ConvertPageHere(worker.sPageFile, sFileResult, nPageCount);
    return;
  }
  std::string report;
  ReadPipeToEnd(worker.fd, &report);
  const std::string how = WaitForWorker(worker.pid);
  worker.pid = -1;
  worker.fd = -1;

  bool done = false;
  std::string thrown;
  size_t at = 0;
  char kind = 0;
  std::string payload;
  RecordedOutput piece(1);
  while (NextRecord(report, &at, &kind, &payload)) {
    if (kind == 'O' || kind == 'E') {
      piece[0] = {kind, payload};
      ReplayOutput(piece);
    } else if (kind == 'X' && payload.size() == sizeof(int32_t)) {
      int32_t code = 0;
      std::memcpy(&code, payload.data(), sizeof code);
      if (code != 0) nExitCode = code;
    } else if (kind == 'A') {
      const std::string sFileResultSinglePage = TemporaryPageOf(sFileResult);
      RenameFile(worker.sWorkFile, sFileResultSinglePage);
      AppendPage(sFileResultSinglePage, sFileResult);
      DeleteFile(sFileResultSinglePage);
    } else if (kind == 'T') {
      thrown = payload;
    } else if (kind == 'D') {
      done = true;
    }
  }
  DeleteFile(worker.sWorkFile);
  DeleteFile(worker.sPageFile);
  if (!thrown.empty()) throw std::runtime_error(thrown);
  if (!done || !how.empty()) {
    LogLine("The conversion of the page ended abnormally: ", how.empty() ? "no report" : how);
    nExitCode = 1;
  }
}

void DiscardPageWorker(PageWorker& worker) {
  EndWorker(worker);
  DeleteFile(worker.sWorkFile);
  DeleteFile(worker.sPageFile);
}

bool PageWorkersAllowed() { return gWorkersAllowed; }

void ConvertPageHere(const std::string& sPageFile, const std::string& sFileResult,
                     int32_t nPageCount) {
  gWorkersAllowed = false;
  ConvertImageOnDemand(sPageFile, sFileResult, nPageCount);
  DeleteFile(sPageFile);
}

void ConvertPageFilesInTurn(const std::vector<std::string>& files, const std::string& sFileResult,
                            const std::function<void(size_t)>& beforeEach) {
  const size_t atOnce = files.size() > 1 ? static_cast<size_t>(PagesAtOnce()) : 1;
  RunningPages running;
  size_t next = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    while (atOnce > 1 && next < files.size() && running.pages.size() < atOnce && gWorkersAllowed) {
      running.pages.push_back(
          StartPageWorker(files[next], files[next], sFileResult, static_cast<int>(next) + 1));
      ++next;
    }
    beforeEach(i);
    if (next <= i) {
      ConvertPageHere(files[i], sFileResult, 2);
      next = i + 1;
      continue;
    }
    PageWorker page = std::move(running.pages.front());
    running.pages.pop_front();
    FinishPageWorker(page, sFileResult, 2);
  }
}
