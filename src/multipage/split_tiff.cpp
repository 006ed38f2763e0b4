// Page splitting mode: writes every page of a TIFF input, losslessly, to a file of its own.
#include "multipage/split_tiff.h"

#include "core/copy_tiff_directory.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/tiff_handle.h"
#include "platform/file_ops.h"

std::string PageFileName(const std::string& sFileResult, int32_t nPage) {
  const size_t place = sFileResult.rfind("%d");
  if (place == std::string::npos) return sFileResult;
  std::string name = sFileResult;
  name.replace(place, 2, std::to_string(nPage));
  return name;
}

void SplitTiff(const std::string& sFileInput, const std::string& sFileResult) {
  TiffHandle input = OpenTiff(sFileInput, "r");
  if (!input) {
    nExitCode = 1;
    return;
  }
  int32_t nPage = 0;
  do {
    const std::string sFilePage = PageFileName(sFileResult, nPage);
    // A page name that resolves to the input would truncate the file being read.
    if (SameFile(sFilePage, sFileInput)) {
      LogLine("The page file would be the input, the split stopped: ", sFilePage);
      nExitCode = 1;
      return;
    }
    // In the input's byte order, which the raw samples keep.
    TiffHandle page = OpenTiff(sFilePage, ModeInByteOrderOf('w', input.get()).c_str());
    if (!page) {
      nExitCode = 1;
      return;
    }
    if (!CopyTiffDirectory(input.get(), page.get())) {
      // A failed copy leaves a half page: closing normally would write a directory that
      // makes it look like a complete page with some strips missing. It is released without
      // its directory instead, so the file left behind is not a readable page, and the exit
      // code tells the caller that the split is incomplete.
      CloseTiffWithoutWriting(page);
      nExitCode = 1;
      return;
    }
    page.reset();  // TIFFClose writes the page's directory and completes the file
    ++nPage;
  } while (TIFFReadDirectory(input.get()));
}
