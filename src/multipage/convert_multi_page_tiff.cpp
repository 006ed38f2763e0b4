// Page-by-page conversion of a TIFF input, with the external splitter as first try or as
// fallback.
#include "multipage/convert_multi_page_tiff.h"

#include "core/append_page.h"
#include "core/job_settings.h"
#include "core/tiff_handle.h"
#include "multipage/page_loop.h"
#include "multipage/split_with_external_converter.h"
#include "platform/file_ops.h"
#include "platform/run_ending.h"

namespace {

// A failure of the loop itself; libtiff may have reported nothing, so the run is marked
// failed here.
int LoopFailed(int result) {
  nExitCode = 1;
  return result;
}

// Opens the input for reading for the whole loop and the temporary page file (the result
// path with ".InputSinglePage.tif" appended) for writing while one page is copied into it;
// the page file is deleted on every path once it has been made. Several pages may be in work
// at once (see PageLoop); the log, nExitCode and the result are those of one at a time.
// Writes no log lines of its own. Writes nExitCode with the external splitter's result, and 1
// on the loop's failures.
// Each page is in the result once: after a first try of the splitter that failed, the result
// (which may hold the pages the split appended before failing) is deleted just before the
// loop converts its first page; a fallback's split replaces the result itself once it has
// page files, and leaves the loop's pages in place when it has none.
int ConvertPages(const std::string& sFileInput, const std::string& sFileResult,
                 int32_t nPageCount) {
  bool replaceResult = false;
  if (gSettings.bExternalSplitFirst) {
    nExitCode = SplitWithExternalConverter(sFileInput, sFileResult);
    if (nExitCode == 0) return 0;
    replaceResult = true;
  }

  TiffHandle input = OpenTiff(sFileInput, "r");
  if (!input) return 0;  // libtiff has reported it, which set nExitCode

  // The loop's steps; when several pages go at once, later pages are extracted and converted
  // ahead, and each step still shows its lines and its effect on nExitCode at its turn.
  PageLoop loop(input.get(), sFileResult, nPageCount);
  for (;;) {
    ThrowIfEnding();  // between pages: a signal ends the run here
    const int failure = loop.ExtractPage();
    if (failure != 0) return LoopFailed(failure);

    // An error reported since the run began (the check, the open, this page's extraction, or
    // the previous page's conversion) gives this page and the rest to the external splitter.
    // After a first try of the splitter there is no second one.
    if (nExitCode == 1 && !gSettings.bExternalSplitFirst) {
      loop.DropPages();
      nExitCode = SplitWithExternalConverter(sFileInput, sFileResult);
      return 0;
    }

    if (replaceResult) {
      DeleteFile(sFileResult);
      replaceResult = false;
    }
    loop.ConvertPage();
    if (!loop.NextPage()) return 0;
  }
}

}  // namespace

int ConvertMultiPageTiff(const std::string& sFileInput, const std::string& sFileResult,
                         int32_t nPageCount) {
  const uint64_t appendedBefore = PagesAppended();
  const int result = ConvertPages(sFileInput, sFileResult, nPageCount);
  // Numbered once, when the last page is in, whichever path appended the pages.
  if (PagesAppended() != appendedBefore) NumberAppendedPages(sFileResult);
  return result;
}
