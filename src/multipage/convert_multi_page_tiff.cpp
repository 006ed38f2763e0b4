// Page-by-page conversion of a TIFF input, with the external splitter as first try or as
// fallback.
#include "multipage/convert_multi_page_tiff.h"

#include "convert/imaging_module.h"
#include "core/copy_tiff_directory.h"
#include "core/job_settings.h"
#include "core/tiff_handle.h"
#include "multipage/split_with_external_converter.h"
#include "platform/file_ops.h"

namespace {

// A failure of the loop itself; libtiff may have reported nothing, so the run is marked
// failed here.
int LoopFailed(int result) {
  nExitCode = 1;
  return result;
}

}  // namespace

// Opens the input for reading for the whole loop and the temporary page file (the result
// path with ".InputSinglePage.tif" appended) for writing while one page is copied into it;
// the page file is deleted on every path once it has been made. Writes no log lines of its
// own. Writes nExitCode with the external splitter's result, and 1 on the loop's failures.
// Each page is in the result once: after a first try of the splitter that failed, the result
// (which may hold the pages the split appended before failing) is deleted just before the
// loop converts its first page; a fallback's split replaces the result itself once it has
// page files, and leaves the loop's pages in place when it has none.
int ConvertMultiPageTiff(std::string sFileInput, std::string sFileResult, int32_t nPageCount) {
  bool replaceResult = false;
  if (gSettings.bExternalSplitFirst) {
    nExitCode = SplitWithExternalConverter(sFileInput, sFileResult);
    if (nExitCode == 0) return 0;
    replaceResult = true;
  }

  const std::string sPageFile = sFileResult + ".InputSinglePage.tif";
  TiffHandle input = OpenTiff(sFileInput, "r");
  if (!input) return 0;  // libtiff has reported it, which set nExitCode

  for (;;) {
    // In the input's byte order, which the raw samples keep.
    TiffHandle page = CreatePrivateTiff(sPageFile, ModeInByteOrderOf('w', input.get()).c_str());
    if (!page) {
      input.reset();
      DeleteFile(sPageFile);  // an open that failed after creating the file leaves it empty
      return LoopFailed(-2);
    }
    if (CopyTiffDirectory(input.get(), page.get()) == 0) {
      // The half-copied page is never written; the file goes anyway.
      CloseTiffWithoutWriting(page);
      input.reset();
      DeleteFile(sPageFile);
      return LoopFailed(-1);
    }
    page.reset();  // writes the page's directory

    // An error reported since the run began (the check, the open, this page's extraction, or
    // the previous page's conversion) gives this page and the rest to the external splitter.
    // After a first try of the splitter there is no second one.
    if (nExitCode == 1 && !gSettings.bExternalSplitFirst) {
      DeleteFile(sPageFile);
      nExitCode = SplitWithExternalConverter(sFileInput, sFileResult);
      return 0;
    }

    if (replaceResult) {
      DeleteFile(sFileResult);
      replaceResult = false;
    }
    ConvertImageOnDemand(sPageFile, sFileResult, nPageCount);
    DeleteFile(sPageFile);
    if (!TIFFReadDirectory(input.get())) return 0;
  }
}
