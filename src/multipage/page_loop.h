// The steps of the page loop of the multi-page driver, done ahead of their turn when several
// pages are converted at once.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/log_capture.h"
#include "multipage/page_workers.h"

// The page loop's steps on an open input: extract the current page into the temporary page
// file (the result path with ".InputSinglePage.tif" appended), convert it, move to the next
// page. Each call gives exactly the log lines, nExitCode and files that the step gives done
// one page at a time, whether it is done now or was done ahead of its turn: when the imaging
// library's thread resource allows several pages at once (see PagesAtOnce), the loop extracts
// later pages ahead (holding back their lines and their effect on nExitCode) and converts
// them in worker processes while the current page is taken up. The input stays the caller's.
class PageLoop {
 public:
  PageLoop(TIFF* input, const std::string& sFileResult, int32_t nPageCount);
  // Drops the work done ahead without a trace: workers are waited for, their files deleted.
  ~PageLoop();
  PageLoop(const PageLoop&) = delete;
  PageLoop& operator=(const PageLoop&) = delete;

  // Copies the input's current page into the temporary page file. Returns 0; -2 when the file
  // does not open for writing, -1 when the page cannot be copied (the file is deleted).
  int ExtractPage();
  // Gives up the extracted page and all work ahead: the page file is deleted.
  void DropPages();
  // Converts the extracted page and appends it (page conversion's lines), then deletes the
  // page file.
  void ConvertPage();
  // Moves the input to its next page; false at the end or on an error.
  bool NextPage();

 private:
  // An extraction ('E') or a move to the next page ('N') done ahead of its turn.
  struct Step {
    char kind = 'E';
    int outcome = 0;
    RecordedOutput output;
    int32_t exitCode = 0;
    std::optional<PageWorker> worker;  // an extracted page's conversion, when started
  };

  Step TakeStep();
  std::string NumberedPageFile() const;
  void GoAhead();
  size_t PagesInWork() const;

  TIFF* input_;
  std::string sFileResult_;
  std::string sPageFile_;
  int32_t nPageCount_;
  int32_t pagesAtOnce_ = 0;  // 0 until the first conversion asks
  int pageNumber_ = 0;       // of the last page extracted, now or ahead
  bool aheadEnded_ = false;  // nothing further is done ahead
  std::deque<Step> ahead_;
  std::optional<PageWorker> current_;  // the extracted page's conversion, when started
};
