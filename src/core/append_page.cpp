// Appending one single-page TIFF to a result file as its new last page, without recompressing.
#include "core/append_page.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "core/copy_tiff_directory.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/number_pages.h"
#include "core/tiff_handle.h"
#include "core/tiff_handlers.h"
#include "platform/file_ops.h"

namespace {

uint64_t gPagesAppended = 0;

// Puts the result back as it was before a failed append: the half-built page is not written,
// and bytes already added are cut off (or the file removed, when the append created it).
void RestoreResult(const std::string& sFileResult, bool existed, uintmax_t sizeBefore) {
  std::error_code error;
  if (existed) {
    std::filesystem::resize_file(sFileResult, sizeBefore, error);
  } else {
    DeleteFile(sFileResult);
  }
}

}  // namespace

int AppendPage(const std::string& sFilePage, const std::string& sFileResult) {
  std::error_code error;
  const bool existed = std::filesystem::exists(sFileResult, error);
  const uintmax_t sizeBefore = existed ? std::filesystem::file_size(sFileResult, error) : 0;
  const bool restorable = !error;  // a result of unknown size is not cut back

  // The handlers are the only other writer of nExitCode: starting from 0 shows whether
  // libtiff reported an error during the append.
  const int32_t nExitCodeBefore = nExitCode;
  nExitCode = 0;
  TiffHandle page = OpenTiff(sFilePage, "r");
  TiffHandle result(nullptr, &TIFFClose);
  if (page) {
    // A result that does not exist yet is created in the page's byte order; an existing one
    // keeps its own (libtiff would misread it under a byte-order letter), and the copy
    // refuses samples that would decode wrongly in it.
    result = OpenTiff(sFileResult, existed ? "a" : ModeInByteOrderOf('a', page.get()).c_str());
  }
  const bool copied = result && CopyTiffDirectory(page.get(), result.get()) != 0;
  if (copied) {
    // The entries for the page numbers, which NumberAppendedPages fills in for the whole
    // document.
    TIFFSetField(result.get(), TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(result.get(), TIFFTAG_PAGENUMBER, 0, 1);
    const uint64_t errorsBefore = TiffErrorsReported();
    result.reset();  // writes the new directory and what is still buffered
    page.reset();
    if (TiffErrorsReported() == errorsBefore) {
      if (nExitCode == 0) nExitCode = nExitCodeBefore;
      ++gPagesAppended;
      return 1;
    }
    // Not all of the page reached the file (a full disk, say): libtiff and the system's reason
    // are in the log, and the result goes back to what it was.
  }
  CloseTiffWithoutWriting(result);
  page.reset();
  if (restorable) RestoreResult(sFileResult, existed, sizeBefore);
  if (nExitCode == 0) {
    LogLine("The page could not be appended to the result file: ", sFileResult);
  }
  nExitCode = 1;
  return 0;
}

uint64_t PagesAppended() { return gPagesAppended; }

bool NumberAppendedPages(const std::string& sFileResult) {
  std::error_code error;
  if (!std::filesystem::exists(sFileResult, error)) return true;
  std::string reason;
  if (NumberPages(sFileResult, &reason)) return true;
  LogLine("The pages of the result file could not be numbered: ", sFileResult, "; ", reason);
  nExitCode = 1;
  return false;
}
