// Page conversions in worker processes, several pages of a document at once, each taken up at
// its turn exactly as converting one page at a time gives it: the same log lines, exit code
// and appended page, in page order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

// One page's conversion, started ahead of its turn.
struct PageWorker {
  pid_t pid = -1;          // the worker; -1: the page converts in this process at its turn
  int fd = -1;             // the read end of the worker's report
  std::string sPageFile;   // the page file as it is named now
  std::string sShownName;  // the page file's name in a run converting one page at a time
  std::string sWorkFile;   // the converted page that the worker writes
};

// Starts converting the page file sPageFile (to be appended to sFileResult) in a worker
// process whose image library runs one thread: a worker of this process that waits for a
// page, else a new one. Workers stay for page after page until EndPageWorkers, so that a page
// finds the memory of the worker's previous page mapped. While the worker runs, the file is renamed
// to sWorkerPageFile (it may be the same name) and the converted page is written to the result path
// with ".ResultSinglePage.<number>.tif" appended; the worker's lines name both files as a run
// converting one page at a time names them. When no worker can be started, or workers are no longer
// allowed (see PageWorkersAllowed), the page keeps its name and converts in this process at its
// turn. Logs nothing now.
PageWorker StartPageWorker(const std::string& sPageFile, const std::string& sWorkerPageFile,
                           const std::string& sFileResult, int number);

// At the page's turn, does what ConvertImageOnDemand(page file, sFileResult, nPageCount) and
// then deleting the page file do: writes the worker's log lines, applies what it did to
// nExitCode, appends its page to sFileResult (through the result path with
// ".ResultSinglePage.tif" appended, where its lines place the append), and deletes the page
// file and the worker's files. A worker that ended abnormally is logged as a failed
// conversion ("The conversion of the page ended abnormally: <how>") and sets nExitCode to 1;
// an exception the worker met outside the imaging library is thrown again here.
void FinishPageWorker(PageWorker& worker, const std::string& sFileResult, int32_t nPageCount);

// Drops a page whose conversion is not wanted after all: waits for the worker to be done with
// it and deletes the page file and the worker's files. Logs nothing, leaves nExitCode alone.
void DiscardPageWorker(PageWorker& worker);

// Ends the workers that wait for pages and waits for them; pages still in work should be
// finished or discarded first.
void EndPageWorkers();

// False once a page has been converted in this process: the imaging library may then run
// threads of its own, which a worker process started afterwards would not have, so the rest
// of the run converts one page at a time.
bool PageWorkersAllowed();

// Converts the page file in this process (ConvertImageOnDemand) and deletes it; no worker is
// started afterwards (see PageWorkersAllowed).
void ConvertPageHere(const std::string& sPageFile, const std::string& sFileResult,
                     int32_t nPageCount);

// Converts the page files in order, appending each to sFileResult and deleting it, as
// ConvertImageOnDemand(file, sFileResult, 2) file after file would, with as many converted at
// once as PagesAtOnce() gives. beforeEach(i) runs at file i's turn, before its lines. Work
// started ahead is dropped without a trace when an exception leaves early.
void ConvertPageFilesInTurn(const std::vector<std::string>& files, const std::string& sFileResult,
                            const std::function<void(size_t)>& beforeEach);
