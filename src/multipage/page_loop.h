// The steps of the page loop of the multi-page driver, done ahead of their turn when several
// pages are converted at once.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/log_capture.h"
#include "multipage/page_pipeline.h"

// The page loop's steps on an open input: extract the current page into the temporary page
// file (the result path with ".InputSinglePage.tif" appended), convert it, move to the next
// page. Each call gives exactly the log lines, nExitCode and files that the step gives done
// one page at a time, whether it is done now or was done ahead of its turn: when the imaging
// library's thread resource allows several pages at once (see PagesAtOnce), the loop moves on
// and extracts later pages ahead (the pipeline's prepare step, holding back their lines and
// their effect on nExitCode), and they convert in child processes while the current page is
// taken up. The input stays the caller's.
class PageLoop {
 public:
  PageLoop(TIFF* input, const std::string& sFileResult, int32_t nPageCount);
  PageLoop(const PageLoop&) = delete;
  PageLoop& operator=(const PageLoop&) = delete;

  // Copies the input's current page into the temporary page file. Returns 0; -2 when the file
  // does not open for writing, -1 when the page cannot be copied (the file is deleted).
  int ExtractPage();
  // Gives up the extracted page and all work ahead without a trace.
  void DropPages();
  // Converts the extracted page and appends it (page conversion's lines), then deletes the
  // page file.
  void ConvertPage();
  // Moves the input to its next page; false at the end or on an error.
  bool NextPage();

 private:
  // The step done ahead that ended going ahead: a move on that found no next page, or one
  // that did followed by an extraction that failed (its result).
  struct LastStep {
    RecordedOutput output;
    int32_t exitCode = 0;
    std::optional<int> extraction;
  };

  std::string NumberedPageFile(int number) const;
  void GoAhead();

  TIFF* input_;
  std::string sFileResult_;
  std::string sPageFile_;
  int32_t pagesAtOnce_ = 0;  // 0 until the first conversion asks
  int pageNumber_ = 0;       // of the last page extracted, now or ahead
  bool aheadEnded_ = false;  // nothing further is done ahead
  std::optional<LastStep> last_;
  PagePipeline pipeline_;  // the extracted page in turn, and those extracted ahead
};
