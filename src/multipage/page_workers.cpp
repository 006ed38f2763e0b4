// Page conversions in worker processes, reported back through a pipe and taken up in order.
#include "multipage/page_workers.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "convert/imaging_module.h"
#include "core/append_page.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/log_capture.h"
#include "platform/file_ops.h"
#include "platform/worker_process.h"

namespace {

// A worker stays for page after page of a document, so that each page after its first finds
// the memory of the one before already mapped. Its jobs and its reports are series of
// records: a kind, the payload's length, the payload.
// A job: 'P' the page file, 'S' its name as shown, 'W' the converted page's file, 'R' the
// result path, then 'G': go.
// A report: 'O' and 'E': a piece of standard output or standard error; 'X': nExitCode
// (4 bytes); 'A': the page is written, append it here; 'T': an exception from outside the
// imaging library, with its text (the worker then ends); 'D': the page is done.
int gReportFd = -1;
bool gWorkersAllowed = true;

std::string RecordHeader(char kind, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  std::string header(1 + sizeof length, kind);
  std::memcpy(&header[1], &length, sizeof length);
  return header;
}

void SendRecord(char kind, const std::string& payload) {
  const std::string header = RecordHeader(kind, payload.size());
  WriteToPipe(gReportFd, header.data(), header.size());
  WriteToPipe(gReportFd, payload.data(), payload.size());
}

// Reads the next record from fd; false at its end or on a cut record.
bool ReadRecord(int fd, char* kind, std::string* payload) {
  char header[1 + sizeof(uint32_t)];
  uint32_t length = 0;
  if (!ReadExactly(fd, header, sizeof header)) return false;
  *kind = header[0];
  std::memcpy(&length, header + 1, sizeof length);
  payload->assign(length, '\0');
  return length == 0 || ReadExactly(fd, &(*payload)[0], length);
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

// One page for a worker.
struct PageJob {
  std::string sPageFile;
  std::string sShownName;
  std::string sWorkFile;
  std::string sFileResult;
};

// Converts the job's page with its output sent through the report pipe. False when an
// exception from outside the imaging library ended it: the worker then ends too.
bool ConvertJob(const PageJob& job) {
  ForgetShownNames();
  ShowNameAs(job.sPageFile, job.sShownName);
  ShowNameAs(job.sWorkFile, TemporaryPageOf(job.sFileResult));
  nExitCode = 0;
  bool converted = true;
  {
    RedirectOutput redirect(
        [](char stream, std::string text) { SendRecord(stream, WithShownNames(std::move(text))); });
    try {
      ConvertImageForAppendInWorker(job.sPageFile, job.sWorkFile, AppendHere);
    } catch (const std::exception& exception) {
      std::cout.flush();
      SendRecord('T', WithShownNames(exception.what()));
      converted = false;
    }
  }
  SendExitCode();
  SendRecord('D', std::string());
  return converted;
}

// Reads the next job from fd; false when the channel has ended.
bool ReceiveJob(int fd, PageJob* job) {
  char kind = 0;
  std::string payload;
  while (ReadRecord(fd, &kind, &payload)) {
    switch (kind) {
      case 'P':
        job->sPageFile = payload;
        break;
      case 'S':
        job->sShownName = payload;
        break;
      case 'W':
        job->sWorkFile = payload;
        break;
      case 'R':
        job->sFileResult = payload;
        break;
      case 'G':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The worker's whole life: page after page until its job channel ends.
[[noreturn]] void ServePages(int reportFd, int jobFd) {
  gReportFd = reportFd;
  PageJob job;
  while (ReceiveJob(jobFd, &job) && ConvertJob(job)) {
  }
  EndWorkerProcess();
}

// The workers of this process, each busy with a page or waiting for one.
struct PooledWorker {
  pid_t pid;
  int reportFd;
  int jobFd;
  bool busy;
};

std::vector<PooledWorker>& Pool() {
  static std::vector<PooledWorker>* const pool = new std::vector<PooledWorker>;
  return *pool;
}

// Starts a worker for the pool; its index, or -1 when the system refuses.
int StartPooledWorker() {
  std::vector<PooledWorker>& pool = Pool();
  pool.reserve(pool.size() + 1);  // no allocation between the start and the entry
  int reportFd = -1;
  int jobFd = -1;
  const pid_t pid = StartWorkerProcess(&reportFd, &jobFd);
  if (pid == 0) {
    // The other workers' channels are theirs: a copy held here would keep them from seeing
    // their job channel end.
    for (const PooledWorker& other : pool) {
      ::close(other.reportFd);
      ::close(other.jobFd);
    }
    pool.clear();
    ServePages(reportFd, jobFd);
  }
  if (pid < 0) return -1;
  pool.push_back({pid, reportFd, jobFd, false});
  return static_cast<int>(pool.size()) - 1;
}

bool SendJobRecord(int fd, char kind, const std::string& payload) {
  const std::string record = RecordHeader(kind, payload.size()) + payload;
  return SendToWorker(fd, record.data(), record.size());
}

bool SendJob(const PooledWorker& worker, const PageJob& job) {
  return SendJobRecord(worker.jobFd, 'P', job.sPageFile) &&
         SendJobRecord(worker.jobFd, 'S', job.sShownName) &&
         SendJobRecord(worker.jobFd, 'W', job.sWorkFile) &&
         SendJobRecord(worker.jobFd, 'R', job.sFileResult) &&
         SendJobRecord(worker.jobFd, 'G', std::string());
}

// Ends the worker: its job channel closes, what is left of its report is read and dropped,
// and it is waited for. Returns how it ended (see WaitForWorker).
std::string EndPooledWorker(const PooledWorker& worker) {
  ::close(worker.jobFd);
  std::string ignored;
  ReadPipeToEnd(worker.reportFd, &ignored);
  return WaitForWorker(worker.pid);
}

// Hands the job to a waiting worker, else to a new one (the callers keep no more pages in work
// than go at once, so the pool never grows beyond that); a worker that has gone is replaced.
// Returns the worker's index, or -1.
int HandOut(const PageJob& job) {
  std::vector<PooledWorker>& pool = Pool();
  for (int attempt = 0; attempt < 2; ++attempt) {
    int index = -1;
    for (size_t i = 0; i < pool.size() && index < 0; ++i) {
      if (!pool[i].busy) index = static_cast<int>(i);
    }
    if (index < 0) index = StartPooledWorker();
    if (index < 0) return -1;
    if (SendJob(pool[static_cast<size_t>(index)], job)) {
      pool[static_cast<size_t>(index)].busy = true;
      return index;
    }
    EndPooledWorker(pool[static_cast<size_t>(index)]);
    pool.erase(pool.begin() + index);
  }
  return -1;
}

// The page's worker is done with it: kept for the next page when it reported the page done,
// else ended. Returns how a worker that ended did ("" for status 0). A worker outside the
// pool (started by hand) is always ended.
std::string EndJob(const PageWorker& worker, bool done) {
  std::vector<PooledWorker>& pool = Pool();
  for (size_t i = 0; i < pool.size(); ++i) {
    if (pool[i].pid != worker.pid) continue;
    if (done) {
      pool[i].busy = false;
      return std::string();
    }
    const std::string how = EndPooledWorker(pool[i]);
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
    return how;
  }
  std::string ignored;
  ReadPipeToEnd(worker.fd, &ignored);
  return WaitForWorker(worker.pid);
}

// Reads the page's report up to its end ('D'), dropping it; true when the end was read.
bool SkipReport(const PageWorker& worker) {
  char kind = 0;
  std::string payload;
  bool converted = true;
  while (ReadRecord(worker.fd, &kind, &payload)) {
    if (kind == 'T') converted = false;
    if (kind == 'D') return converted;
  }
  return false;
}

// The pages of a file list started ahead of their turn; those not taken up are dropped.
struct RunningPages {
  std::deque<PageWorker> pages;
  ~RunningPages() {
    for (PageWorker& page : pages) DiscardPageWorker(page);
    EndPageWorkers();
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
  const int index = HandOut({worker.sPageFile, worker.sShownName, worker.sWorkFile, sFileResult});
  if (index < 0) {
    if (worker.sPageFile != sPageFile && RenameFile(worker.sPageFile, sPageFile)) {
      worker.sPageFile = sPageFile;
    }
    return worker;
  }
  worker.pid = Pool()[static_cast<size_t>(index)].pid;
  worker.fd = Pool()[static_cast<size_t>(index)].reportFd;
  return worker;
}

void FinishPageWorker(PageWorker& worker, const std::string& sFileResult, int32_t nPageCount) {
  if (worker.pid < 0) {
    ConvertPageHere(worker.sPageFile, sFileResult, nPageCount);
    return;
  }
  bool done = false;
  std::string thrown;
  char kind = 0;
  std::string payload;
  RecordedOutput piece(1);
  bool appendFailed = false;
  // The report is taken up record by record as the worker writes it, up to the page's end.
  while (!done && ReadRecord(worker.fd, &kind, &payload)) {
    if (kind == 'O' && appendFailed && payload.rfind("Result: ", 0) == 0) {
      appendFailed = false;  // the page is not in the result: its Result line does not stand
    } else if (kind == 'O' || kind == 'E') {
      piece[0] = {kind, payload};
      ReplayOutput(piece);
    } else if (kind == 'X' && payload.size() == sizeof(int32_t)) {
      int32_t code = 0;
      std::memcpy(&code, payload.data(), sizeof code);
      if (code != 0) nExitCode = code;
    } else if (kind == 'A') {
      const std::string sFileResultSinglePage = TemporaryPageOf(sFileResult);
      RenameFile(worker.sWorkFile, sFileResultSinglePage);
      appendFailed = AppendPage(sFileResultSinglePage, sFileResult) == 0;
      DeleteFile(sFileResultSinglePage);
    } else if (kind == 'T') {
      thrown = payload;
    } else if (kind == 'D') {
      done = true;
    }
  }
  const std::string how = EndJob(worker, done && thrown.empty());
  worker.pid = -1;
  worker.fd = -1;
  DeleteFile(worker.sWorkFile);
  DeleteFile(worker.sPageFile);
  if (!thrown.empty()) throw std::runtime_error(thrown);
  if (!done || !how.empty()) {
    LogLine("The conversion of the page ended abnormally: ", how.empty() ? "no report" : how);
    nExitCode = 1;
  }
}

void DiscardPageWorker(PageWorker& worker) {
  if (worker.pid > 0) EndJob(worker, SkipReport(worker));
  worker.pid = -1;
  worker.fd = -1;
  DeleteFile(worker.sWorkFile);
  DeleteFile(worker.sPageFile);
}

void EndPageWorkers() {
  std::vector<PooledWorker>& pool = Pool();
  for (const PooledWorker& worker : pool) EndPooledWorker(worker);
  pool.clear();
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
