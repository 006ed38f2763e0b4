// The page loop's steps, done now or ahead of their turn and taken up in order.
#include "multipage/page_loop.h"

#include <utility>

#include "convert/imaging_module.h"
#include "core/copy_tiff_directory.h"
#include "core/job_settings.h"
#include "core/tiff_handle.h"
#include "platform/file_ops.h"

namespace {

// Copies the input's current page into a new private page file and writes it. Returns 0, -2
// when the file does not open, -1 when the copy fails; the file is deleted on failure.
int ExtractPageInto(TIFF* input, const std::string& sPageFile) {
  // In the input's byte order, which the raw samples keep.
  TiffHandle page = CreatePrivateTiff(sPageFile, ModeInByteOrderOf('w', input).c_str());
  if (!page) {
    DeleteFile(sPageFile);  // an open that failed after creating the file leaves it empty
    return -2;
  }
  if (CopyTiffDirectory(input, page.get()) == 0) {
    // The half-copied page is never written; the file goes anyway.
    CloseTiffWithoutWriting(page);
    DeleteFile(sPageFile);
    return -1;
  }
  page.reset();  // writes the page's directory
  return 0;
}

}  // namespace

PageLoop::PageLoop(TIFF* input, const std::string& sFileResult, int32_t nPageCount)
    : input_(input),
      sFileResult_(sFileResult),
      sPageFile_(sFileResult + ".InputSinglePage.tif"),
      nPageCount_(nPageCount) {}

PageLoop::~PageLoop() {
  if (current_) DiscardPageWorker(*current_);
  for (Step& step : ahead_) {
    if (step.worker) {
      DiscardPageWorker(*step.worker);
    } else if (step.kind == 'E' && step.outcome == 0) {
      DeleteFile(sPageFile_);
    }
  }
  EndPageWorkers();
}

// The page file's name while a worker converts it; it carries the page number, since several
// exist at once.
std::string PageLoop::NumberedPageFile() const {
  return sFileResult_ + ".InputSinglePage." + std::to_string(pageNumber_) + ".tif";
}

// Steps are taken up in the order they were done, an extraction after each move on.
PageLoop::Step PageLoop::TakeStep() {
  Step step = std::move(ahead_.front());
  ahead_.pop_front();
  ReplayOutput(step.output);
  if (step.exitCode != 0) nExitCode = step.exitCode;
  return step;
}

int PageLoop::ExtractPage() {
  if (!ahead_.empty()) {
    Step step = TakeStep();
    current_ = std::move(step.worker);
    return step.outcome;
  }
  current_.reset();
  ++pageNumber_;
  return ExtractPageInto(input_, sPageFile_);
}

void PageLoop::DropPages() {
  if (current_) {
    DiscardPageWorker(*current_);
    current_.reset();
  } else {
    DeleteFile(sPageFile_);
  }
  aheadEnded_ = true;
  while (!ahead_.empty()) {
    if (ahead_.front().worker) DiscardPageWorker(*ahead_.front().worker);
    ahead_.pop_front();
  }
  // What follows (the external splitter) starts workers of its own.
  EndPageWorkers();
}

void PageLoop::ConvertPage() {
  if (!current_) {
    // Asked at the first conversion, where one page at a time loads the imaging library.
    if (pagesAtOnce_ == 0) pagesAtOnce_ = nPageCount_ > 1 ? PagesAtOnce() : 1;
    if (pagesAtOnce_ <= 1 || !PageWorkersAllowed()) {
      ConvertPageHere(sPageFile_, sFileResult_, nPageCount_);
      return;
    }
    current_ = StartPageWorker(sPageFile_, NumberedPageFile(), sFileResult_, pageNumber_);
  }
  GoAhead();
  PageWorker page = std::move(*current_);
  current_.reset();
  FinishPageWorker(page, sFileResult_, nPageCount_);
}

bool PageLoop::NextPage() {
  if (!ahead_.empty()) return TakeStep().outcome != 0;
  return TIFFReadDirectory(input_) != 0;
}

size_t PageLoop::PagesInWork() const {
  size_t count = current_ && current_->pid > 0 ? 1 : 0;
  for (const Step& step : ahead_) {
    if (step.worker && step.worker->pid > 0) ++count;
  }
  return count;
}

// Moves on, extracts and starts converting later pages until as many pages are in work as go
// at once. Stops for good at the input's end, at a failed extraction, where the fallback test
// is bound to fire (an error held back), and where a page could not go to a worker. A page
// converted in this process keeps the temporary page file's own name, so nothing is extracted
// ahead of it.
void PageLoop::GoAhead() {
  if (current_ && current_->pid < 0) return;
  while (!aheadEnded_ && PageWorkersAllowed() &&
         PagesInWork() < static_cast<size_t>(pagesAtOnce_)) {
    Step next;
    next.kind = 'N';
    next.outcome = RecordOutput(&next.output, &next.exitCode,
                                [this] { return TIFFReadDirectory(input_) != 0 ? 1 : 0; });
    const bool more = next.outcome != 0;
    const int32_t nextExitCode = next.exitCode;
    ahead_.push_back(std::move(next));
    if (!more) {
      aheadEnded_ = true;
      break;
    }
    Step page;
    ++pageNumber_;
    page.outcome = RecordOutput(&page.output, &page.exitCode,
                                [this] { return ExtractPageInto(input_, sPageFile_); });
    const bool fallBack =
        (nextExitCode != 0 || page.exitCode != 0) && !gSettings.bExternalSplitFirst;
    if (page.outcome == 0 && !fallBack) {
      page.worker = StartPageWorker(sPageFile_, NumberedPageFile(), sFileResult_, pageNumber_);
      if (page.worker->pid < 0) aheadEnded_ = true;
    } else {
      aheadEnded_ = true;
    }
    ahead_.push_back(std::move(page));
  }
}
