// The ordered pipeline's workers: one that ends without its whole report counts as a failed
// conversion, with a line, and leaves none of its page's files; one that the system kills
// while others convert costs its page alone, never the pages after it nor this process; a
// worker serves page after page, and one gone while it waited is replaced.
#include "multipage/page_pipeline.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/imaging_module.h"
#include "core/job_settings.h"
#include "core/tiff_handlers.h"
#include "platform/temp_files.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

const char kAbnormal[] = "The conversion of the page ended abnormally: ";

// Settings for bilevel pages at 300 dpi, and the imaging library started as the page loop
// starts it.
void StartBilevelConversions() {
  ResetJobState();
  gSettings.sRequestedColor = "0";
  gSettings.nRequestedResolution = 300;
  InstallTiffHandlers();
  ASSERT_GE(PagesAtOnce(), 1);
}

TEST(PagePipeline, AChildThatEndsWithoutItsReportIsAFailedConversion) {
  const struct {
    const char* name;
    int signal;  // 0: the child exits with the status below, reporting nothing
    int status;
    const char* how;
  } cases[] = {
      {"killed", SIGKILL, 0, "signal 9"},
      {"failed", 0, 3, "exit status 3"},
      {"silent", 0, 0, "no report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetJobState();
    testenv::TempDir work;
    const std::string result = work.File("out.tif");
    PipelinePage page;
    page.number = 2;
    page.sPageFile = work.File("out.tif.InputSinglePage.2.tif");
    page.sShownName = work.File("out.tif.InputSinglePage.tif");
    ASSERT_TRUE(fixture::WriteFileBytes(page.sPageFile, "page"));
    ASSERT_TRUE(fixture::WriteFileBytes(work.File("out.tif.ResultSinglePage.2.tif"), "half"));
    page.child = StartChild([&c](const FileDescriptor&, const FileDescriptor&) {
      if (c.signal != 0) ::raise(c.signal);
      if (c.status != 0) ::_exit(c.status);
    });
    ASSERT_TRUE(page.child.has_value());

    std::string log;
    {
      PagePipeline pipeline(result, 2);
      pipeline.Add(std::move(page));
      testenv::CaptureOutput capture;
      pipeline.TakeUpNext();
      log = capture.Stdout();
      EXPECT_TRUE(pipeline.Empty());
    }
    EXPECT_EQ(log, std::string(kAbnormal) + c.how + "\n");
    EXPECT_EQ(nExitCode, 1);
    EXPECT_TRUE(work.List().empty()) << "a file of the page was left";
  }
  ResetJobState();
}

// Three pages at once; the second one's child waits on a named pipe that nobody writes, until
// it is killed. Page 1 and 3 give their own lines and pages; what page 2 said before it went
// is followed by the failure line; nothing of any page is left, and the temporary folder the
// killed child had made goes with the run's scratch folder, as at the end of a run.
TEST(PagePipeline, AChildKilledWhileOthersConvertCostsItsPageAlone) {
  StartBilevelConversions();
  testenv::TempDir work, scratch;
  const testenv::ScopedEnv scratchHere("MAGICK_TEMPORARY_PATH", scratch.path().c_str());
  CreateRunScratchFolder();
  ASSERT_FALSE(RunScratchFolder().empty());
  const std::string result = work.File("out.tif");
  const std::string shown = work.File("out.tif.InputSinglePage.tif");
  std::vector<std::string> logs;
  {
    PagePipeline pipeline(result, 2);
    for (int number = 1; number <= 3; ++number) {
      const std::string file = work.File("page" + std::to_string(number) + ".tif");
      if (number == 2) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      } else {
        ASSERT_TRUE(fixture::WriteTiff(file, {fixture::BilevelPage(40, 30, 300)}));
      }
      pipeline.Add({number, file, shown, {}, 0, std::nullopt});
      ASSERT_TRUE(pipeline.StartLast(file));
    }
    ASSERT_EQ(pipeline.Pages().size(), 3u);
    ASSERT_EQ(::kill(pipeline.Pages()[1].child->pid, SIGKILL), 0);
    for (int number = 1; number <= 3; ++number) {
      testenv::CaptureOutput capture;
      pipeline.TakeUpNext();
      logs.push_back(capture.Stdout());
    }
  }
  EXPECT_NE(logs[0].find("Writing multiple pages..."), std::string::npos) << logs[0];
  EXPECT_EQ(logs[2], logs[0]);
  const std::string failure = std::string(kAbnormal) + "signal 9\n";
  ASSERT_GE(logs[1].size(), failure.size());
  EXPECT_EQ(logs[1].substr(logs[1].size() - failure.size()), failure) << logs[1];
  EXPECT_EQ(nExitCode, 1);
  EXPECT_EQ(fixture::CountDirectories(result), 2);
  EXPECT_EQ(work.List(), std::vector<std::string>{"out.tif"});
  RemoveRunScratchFolder();
  EXPECT_TRUE(scratch.List().empty()) << scratch.List().front();
  ResetJobState();
}

// Page after page through one pipeline, one at a time: the second page goes to the worker of
// the first; that worker is then killed while it waits (the system may end a process at any
// time), and the third page must neither be lost nor stop this process with SIGPIPE.
TEST(PagePipeline, AWorkerServesPageAfterPageAndOneGoneWhileWaitingIsReplaced) {
  StartBilevelConversions();
  testenv::TempDir work;
  const std::string result = work.File("out.tif");
  const std::string pageFile = work.File("out.tif.InputSinglePage.tif");
  std::vector<pid_t> pids;
  std::vector<std::string> logs;
  {
    PagePipeline pipeline(result, 2);
    for (int number = 1; number <= 3; ++number) {
      SCOPED_TRACE("page " + std::to_string(number));
      ASSERT_TRUE(fixture::WriteTiff(pageFile, {fixture::BilevelPage(40, 30, 300)}));
      pipeline.Add({number, pageFile, pageFile, {}, 0, std::nullopt});
      ASSERT_TRUE(pipeline.StartLast(work.File("out.tif.InputSinglePage.1.tif")));
      pids.push_back(pipeline.Pages().back().child->pid);
      {
        testenv::CaptureOutput capture;
        pipeline.TakeUpNext();
        logs.push_back(capture.Stdout());
      }
      EXPECT_EQ(nExitCode, 0);
      ASSERT_EQ(pipeline.Waiting().size(), 1u);
      if (number == 2) {
        ASSERT_EQ(::kill(pids.back(), SIGKILL), 0);
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pids.back()), &info, WEXITED | WNOWAIT), 0);
      }
    }
  }
  EXPECT_EQ(pids[1], pids[0]) << "the second page went to a new worker";
  EXPECT_NE(pids[2], pids[1]) << "the page went to the worker that had gone";
  EXPECT_NE(logs[0].find("Writing multiple pages..."), std::string::npos) << logs[0];
  EXPECT_EQ(logs[1], logs[0]);
  EXPECT_EQ(logs[2], logs[0]);
  EXPECT_EQ(fixture::CountDirectories(result), 3);
  EXPECT_EQ(work.List(), std::vector<std::string>{"out.tif"});
  ResetJobState();
}

}  // namespace
