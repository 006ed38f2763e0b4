// Page workers that end without their report: the page counts as a failed conversion, with a
// line, and none of its files is left.
#include "multipage/page_workers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "core/job_settings.h"
#include "platform/worker_process.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

TEST(PageWorkers, AWorkerThatEndsWithoutItsReportIsAFailedConversion) {
  const struct {
    const char* name;
    int signal;  // 0: the worker exits with the status below, reporting nothing
    int status;
    const char* line;
  } cases[] = {
      {"killed", SIGKILL, 0, "The conversion of the page ended abnormally: signal 9\n"},
      {"failed", 0, 3, "The conversion of the page ended abnormally: exit status 3\n"},
      {"silent", 0, 0, "The conversion of the page ended abnormally: no report\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetJobState();
    testenv::TempDir work;
    PageWorker worker;
    worker.sPageFile = work.File("out.tif.InputSinglePage.2.tif");
    worker.sShownName = work.File("out.tif.InputSinglePage.tif");
    worker.sWorkFile = work.File("out.tif.ResultSinglePage.2.tif");
    ASSERT_TRUE(fixture::WriteFileBytes(worker.sPageFile, "page"));
    ASSERT_TRUE(fixture::WriteFileBytes(worker.sWorkFile, "half a page"));
    worker.pid = StartWorkerProcess(&worker.fd);
    ASSERT_GE(worker.pid, 0);
    if (worker.pid == 0) {
      if (c.signal != 0) ::raise(c.signal);
      if (c.status != 0) ::_exit(c.status);
      EndWorkerProcess();
    }

    std::string log;
    {
      testenv::CaptureOutput capture;
      FinishPageWorker(worker, work.File("out.tif"), 2);
      log = capture.Stdout();
    }
    EXPECT_EQ(log, c.line);
    EXPECT_EQ(nExitCode, 1);
    EXPECT_TRUE(work.List().empty()) << "a file of the page was left";
  }
  ResetJobState();
}
