// The exit status, the input classification and the libtiff message handlers of the entry point.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "core/job_settings.h"
#include "core/tiff_handlers.h"
#include "driver/run_job.h"
#include "support/test_env.h"

namespace {

TEST(ExitStatus, KeepsTheLowByteAndNeverTurnsAFailureIntoSuccess) {
  const struct {
    int32_t code;
    int status;
  } cases[] = {{0, 0}, {1, 1}, {-1, 255}, {-2, 254}, {255, 255}, {256, 1}, {512, 1}, {257, 1}};
  for (const auto& c : cases) EXPECT_EQ(ProcessExitStatus(c.code), c.status) << c.code;
}

TEST(InputExtension, TakesTheLastDotOfTheWholePath) {
  const struct {
    const char* path;
    const char* extension;
    bool tiff;
  } cases[] = {
      {"scan.tif", ".tif", true},
      {"scan.TIFF", ".TIFF", true},
      {"scan.TiF", ".TiF", true},
      {"/a/b/scan.tIfF", ".tIfF", true},
      {"photo.JPG", ".JPG", false},
      {"scan.tif.bak", ".bak", false},
      {"scan.tiff ", ".tiff ", false},
      {"scan.tifff", ".tifff", false},
      {"folder.v2/scan", ".v2/scan", false},
      {"folder.tif/scan", ".tif/scan", false},
      {"noextension", "", false},
      {"", "", false},
      {"scan.", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InputExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(IsTiffExtension(InputExtension(c.path)), c.tiff) << c.path;
  }
}

void CallHandler(void (*handler)(const char*, const char*, va_list), const char* module,
                 const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  handler(module, format, arguments);
  va_end(arguments);
}

TEST(TiffHandlers, LogOneLineAndOnlyErrorsSetTheExitCode) {
  ResetJobState();
  testenv::CaptureOutput capture;
  CallHandler(TiffWarningHandler, "TIFFReadDirectory", "Unknown field with tag %u (0x%x)", 65000u,
              65000u);
  EXPECT_EQ(nExitCode, 0);
  CallHandler(TiffErrorHandler, "TIFFOpen", "%s: %s", "a%sb.tif", "No such file or directory");
  EXPECT_EQ(nExitCode, 1);
  CallHandler(TiffWarningHandler, nullptr, "no module");
  EXPECT_EQ(capture.Stdout(),
            "Warning in module TIFFReadDirectory; Unknown field with tag 65000 (0xfde8)\n"
            "Error in module TIFFOpen; a%sb.tif: No such file or directory\n"
            "Warning in module (unknown); no module\n");
  EXPECT_EQ(capture.Stderr(), "");
}

// A long message (a long path, say) is logged whole: the system's words at its end are never
// cut off.
TEST(TiffHandlers, LogALongMessageWhole) {
  ResetJobState();
  const std::string longText(5000, 'm');
  testenv::CaptureOutput capture;
  CallHandler(TiffErrorHandler, "TIFFOpen", "%s: %s", longText.c_str(), "No space left on device");
  EXPECT_EQ(capture.Stdout(),
            "Error in module TIFFOpen; " + longText + ": No space left on device\n");
}

// A child converting a page shows its own file names as a run converting one page at a time
// names its files, in the module and in the whole message.
std::string ShowOnePageAtATimeName(const std::string& text) {
  const std::string actual = "/w/out.tif.InputSinglePage.12.tif";
  std::string shown = text;
  for (size_t at = shown.find(actual); at != std::string::npos; at = shown.find(actual, at)) {
    shown.replace(at, actual.size(), "/w/out.tif.InputSinglePage.tif");
  }
  return shown;
}

TEST(TiffHandlers, ShowTheOnePageAtATimeNames) {
  ResetJobState();
  RewriteTiffMessagesWith(ShowOnePageAtATimeName);
  const std::string shown = "/w/out.tif.InputSinglePage.tif";
  const std::string padding(600, 'p');
  testenv::CaptureOutput capture;
  CallHandler(TiffWarningHandler, "/w/out.tif.InputSinglePage.12.tif", "%s: %s%s", padding.c_str(),
              "/w/out.tif.InputSinglePage.12.tif", " end");
  RewriteTiffMessagesWith(nullptr);
  EXPECT_EQ(capture.Stdout(),
            "Warning in module " + shown + "; " + padding + ": " + shown + " end\n");
}

}  // namespace
