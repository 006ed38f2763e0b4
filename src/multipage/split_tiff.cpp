// Page splitting mode: writes every page of a TIFF input, losslessly, to a file of its own.
#include "multipage/split_tiff.h"

#include <sys/stat.h>

#include "core/copy_tiff_directory.h"
#include "core/job_settings.h"
#include "core/log.h"
#include "core/tiff_handle.h"
#include "core/tiff_handlers.h"
#include "platform/file_ops.h"
#include "platform/run_ending.h"

std::string PageFileName(const std::string& sFileResult, int32_t nPage) {
  const size_t place = sFileResult.rfind("%d");
  if (place == std::string::npos) return sFileResult;
  std::string name = sFileResult;
  name.replace(place, 2, std::to_string(nPage));
  return name;
}

namespace {

// Writes the input's current page to sFilePage: into a private file beside it, put in place
// once complete, so that the name never holds a partly written page and a link planted there
// is replaced, never written through. A page that cannot be written leaves no file and a
// failed run; libtiff's lines say why (a failed write in the system's words), or, when the
// page cannot be put in place, "The page file could not be put in place, the split stopped: "
// with the name and the system's reason. Returns false then.
bool WritePageFile(TIFF* input, const std::string& sFilePage, unsigned permissions) {
  std::string staged;
  // In the input's byte order, which the raw samples keep; libtiff's lines name the page file.
  TiffHandle page = CreateTiffBeside(sFilePage, ModeInByteOrderOf('w', input).c_str(), &staged);
  if (!page) {
    nExitCode = 1;
    return false;
  }
  OwnTemporaryPath(staged);
  const uint64_t errorsBefore = TiffErrorsReported();
  const bool copied = CopyTiffDirectory(input, page.get()) != 0;
  if (copied) {
    page.reset();  // TIFFClose writes the page's directory and completes the file
  } else {
    CloseTiffWithoutWriting(page);  // a half page is never written
  }
  const bool written = copied && TiffErrorsReported() == errorsBefore;
  if (!written) DeleteFile(staged);
  std::string reason;
  const bool placed = written && PutFileInPlace(staged, sFilePage, permissions, &reason);
  ReleaseTemporaryPath(staged);
  if (!written) {
    nExitCode = 1;
    return false;
  }
  if (!placed) {
    LogLine("The page file could not be put in place, the split stopped: ", sFilePage, ": ",
            reason);
    nExitCode = 1;
    return false;
  }
  return true;
}

}  // namespace

void SplitTiff(const std::string& sFileInput, const std::string& sFileResult) {
  TiffHandle input = OpenTiff(sFileInput, "r");
  if (!input) {
    nExitCode = 1;
    return;
  }
  // Each page file gets the input's mode less the umask, as a copy made by cp would.
  struct stat info {};
  const unsigned permissions =
      ::fstat(TIFFFileno(input.get()), &info) == 0 ? info.st_mode & 07777 : 0666;
  int32_t nPage = 0;
  do {
    const std::string sFilePage = PageFileName(sFileResult, nPage);
    // A page name that resolves to the input would replace the file being read.
    if (SameFile(sFilePage, sFileInput)) {
      LogLine("The page file would be the input, the split stopped: ", sFilePage);
      nExitCode = 1;
      return;
    }
    // A device or a named pipe there would be replaced by the page (a folder would fail it).
    const std::string kind = NotAFileAt(sFilePage);
    if (!kind.empty()) {
      LogLine("The page file is ", kind, ", not a file, the split stopped: ", sFilePage);
      nExitCode = 1;
      return;
    }
    ThrowIfEnding();  // a page put in place stays; the one in work goes with the run
    if (!WritePageFile(input.get(), sFilePage, permissions)) return;
    ++nPage;
  } while (TIFFReadDirectory(input.get()));
}
