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
      pipeline_(sFileResult, nPageCount) {
  pagesAtOnce_ = nPageCount > 1 ? 0 : 1;
}

// The page file's name while a child converts it; it carries the page number, since several
// exist at once. The log names it as sPageFile_.
std::string PageLoop::NumberedPageFile(int number) const {
  return sFileResult_ + ".InputSinglePage." + std::to_string(number) + ".tif";
}

// A page extracted ahead was shown with the move on to it (see NextPage).
int PageLoop::ExtractPage() {
  if (!pipeline_.Empty()) return 0;
  if (last_) {
    const int extraction = last_->extraction.value_or(0);
    last_.reset();
    return extraction;
  }
  ++pageNumber_;
  const int extraction = ExtractPageInto(input_, sPageFile_);
  if (extraction == 0) pipeline_.Add({pageNumber_, sPageFile_, sPageFile_, {}, 0, std::nullopt});
  return extraction;
}

void PageLoop::DropPages() {
  aheadEnded_ = true;
  last_.reset();
  pipeline_.Discard();
}

void PageLoop::ConvertPage() {
  // Asked at the first conversion, where one page at a time loads the imaging library.
  if (pagesAtOnce_ == 0) pagesAtOnce_ = PagesAtOnce();
  // A page in turn without a child is the only one in the pipeline, extracted just now.
  if (pagesAtOnce_ > 1 && !pipeline_.NextInChild()) {
    pipeline_.StartLast(NumberedPageFile(pageNumber_));
  }
  GoAhead();
  pipeline_.TakeUpNext();
}

// The move on and the extraction after it are shown together: nothing comes between them.
bool PageLoop::NextPage() {
  if (!pipeline_.Empty()) {
    pipeline_.ShowNextHeldBack();
    return true;
  }
  if (last_) {
    ReplayOutput(last_->output);
    if (last_->exitCode != 0) nExitCode = last_->exitCode;
    if (last_->extraction) return true;  // ExtractPage gives its result
    last_.reset();
    return false;
  }
  return TIFFReadDirectory(input_) != 0;
}

// Moves on, extracts and starts converting later pages while the pipeline has room. Stops
// for good at the input's end, at a failed extraction, where the fallback test is bound to
// fire (an error held back: the page stays without a child, to be dropped), and where a page
// gets no child. A page converted in this process keeps the temporary page file's own name,
// so nothing is extracted ahead of it.
void PageLoop::GoAhead() {
  while (!aheadEnded_ && pipeline_.RoomAhead(pagesAtOnce_)) {
    LastStep step;
    const bool more = RecordOutput(&step.output, &step.exitCode,
                                   [this] { return TIFFReadDirectory(input_) != 0 ? 1 : 0; }) != 0;
    if (!more) {
      last_ = std::move(step);
      aheadEnded_ = true;
      return;
    }
    ++pageNumber_;
    int32_t extractionExitCode = 0;
    const int extraction = RecordOutput(&step.output, &extractionExitCode,
                                        [this] { return ExtractPageInto(input_, sPageFile_); });
    const bool fallBack =
        (step.exitCode != 0 || extractionExitCode != 0) && !gSettings.bExternalSplitFirst;
    if (extractionExitCode != 0) step.exitCode = extractionExitCode;
    if (extraction != 0) {
      step.extraction = extraction;
      last_ = std::move(step);
      aheadEnded_ = true;
      return;
    }
    pipeline_.Add(
        {pageNumber_, sPageFile_, sPageFile_, std::move(step.output), step.exitCode, std::nullopt});
    if (fallBack || !pipeline_.StartLast(NumberedPageFile(pageNumber_))) aheadEnded_ = true;
  }
}
