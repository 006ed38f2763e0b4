// Page workers that end without their report: the page counts as a failed conversion, with a
// line, and none of its files is left. A worker serves page after page, and one that has gone
// while it waited is replaced.
#include "multipage/page_workers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/imaging_module.h"
#include "core/job_settings.h"
#include "core/tiff_handlers.h"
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

TEST(PageWorkers, AWorkerServesPageAfterPageAndOneGoneWhileWaitingIsReplaced) {
  ResetJobState();
  gSettings.sRequestedColor = "0";
  gSettings.nRequestedResolution = 300;
  InstallTiffHandlers();
  ASSERT_GE(PagesAtOnce(), 1);  // starts the imaging library, as the page loop does
  testenv::TempDir work;
  const std::string result = work.File("out.tif");
  const std::string pageFile = work.File("out.tif.InputSinglePage.tif");
  std::vector<pid_t> pids;
  std::vector<std::string> logs;
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    ASSERT_TRUE(fixture::WriteTiff(pageFile, {fixture::BilevelPage(40, 30, 300)}));
    PageWorker worker =
        StartPageWorker(pageFile, work.File("out.tif.InputSinglePage.1.tif"), result, 1);
    ASSERT_GT(worker.pid, 0);
    pids.push_back(worker.pid);
    {
      testenv::CaptureOutput capture;
      FinishPageWorker(worker, result, 2);
      logs.push_back(capture.Stdout());
    }
    EXPECT_EQ(nExitCode, 0);
    if (page == 1) {
      // The waiting worker goes (the system may end a process at any time); the next page
      // must neither be lost nor stop this process with SIGPIPE.
      ASSERT_EQ(::kill(pids.back(), SIGKILL), 0);
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pids.back()), &info, WEXITED | WNOWAIT), 0);
    }
  }
  EndPageWorkers();
  EXPECT_EQ(pids[1], pids[0]) << "the second page went to a new worker";
  EXPECT_NE(pids[2], pids[1]) << "the page went to the worker that had gone";
  EXPECT_NE(logs[0].find("Writing multiple pages..."), std::string::npos) << logs[0];
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(logs[2], logs[0]);
  EXPECT_EQ(fixture::CountDirectories(result), 3);
  EXPECT_EQ(work.List(), std::vector<std::string>{"out.tif"});
  ResetJobState();
}
