// Runs ended from outside: a signal at a chosen page, the program killed outright, a worker
// killed alone. Whatever ends a run, the result path holds a finished result or nothing, and
// no temporary file or folder is left behind by a run that could clean up.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "multipage/multipage_run.h"
#include "support/live_run.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

constexpr int kPages = 30;

// A document of kPages small bilevel pages at 200 dpi, each different; the pages numbered in
// bigPages (from 1) are large enough that their conversion takes a while, so that a run
// stopped at the page before finds them still in work.
bool WriteDocument(const std::string& path, const std::vector<int>& bigPages) {
  std::vector<fixture::PageSpec> pages;
  for (int page = 1; page <= kPages; ++page) {
    const bool big = std::find(bigPages.begin(), bigPages.end(), page) != bigPages.end();
    fixture::PageSpec layout =
        big ? fixture::BilevelPage(1700, 2200, 200) : multipage::Bilevel200(40 + 2 * page, page);
    if (big) layout.pattern = fixture::Pattern::kNoise;
    layout.seed = static_cast<uint32_t>(page);
    pages.push_back(layout);
  }
  return fixture::WriteTiff(path, pages);
}

// The last line of the log, without its line end.
std::string LastLine(const std::string& log) {
  const size_t end = log.size() > 0 && log.back() == '\n' ? log.size() - 1 : log.size();
  const size_t start = log.rfind('\n', end == 0 ? 0 : end - 1);
  return log.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

}  // namespace

// SIGTERM, SIGINT and SIGHUP at the start, in the middle and during the last page: the run
// ends with 128 + the signal's number and one line naming the signal; the result path holds
// nothing, and neither the result's folder nor the temporary-files folder holds anything.
TEST(Signals, EndTheRunWithNothingLeftBehind) {
  testenv::TempDir inputs;
  const std::string in = inputs.File("in.tif");
  ASSERT_TRUE(WriteDocument(in, {kPages}));
  const struct {
    int sig;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  const struct {
    const char* where;
    const char* line;  // the line after which the signal comes
    int count;
  } places[] = {{"start", "sInputExt: ", 1},
                {"middle", "Result: ", kPages / 2},
                {"last page", "Result: ", kPages - 1}};
  for (const auto& s : signals) {
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(s.name) + " at the " + place.where);
      testenv::TempDir results, tmp;
      const std::string out = results.File("out.tif");
      testenv::LiveRun run(multipage::Args(in, out), {{"TMPDIR", tmp.path()}});
      ASSERT_TRUE(run.started());
      ASSERT_TRUE(run.WaitForLine(place.line, place.count)) << run.log();
      run.Hold();
      run.Signal(s.sig);
      run.Finish();

      EXPECT_EQ(run.endSignal(), 0);
      EXPECT_EQ(run.exitStatus(), 128 + s.sig) << run.log();
      EXPECT_EQ(LastLine(run.log()), std::string("Ended by signal: ") + s.name) << run.log();
      EXPECT_EQ(testenv::CountLinesStartingWith(run.log(), "Ended by signal: "), 1);
      EXPECT_FALSE(fixture::FileExists(out));
      EXPECT_EQ(results.List(), std::vector<std::string>{});
      EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
      EXPECT_EQ(run.err(), "");
    }
  }
}

// A run killed outright cannot clean up, but it never leaves a file at the result path, nor
// one named after it for a later run or reader to take for a result: what it was writing is in
// a hidden folder of its own.
TEST(Signals, KilledRunLeavesNothingAtTheResultPath) {
  testenv::TempDir inputs, results, tmp;
  const std::string in = inputs.File("in.tif");
  ASSERT_TRUE(WriteDocument(in, {}));
  const std::string out = results.File("out.tif");
  testenv::LiveRun run(multipage::Args(in, out), {{"TMPDIR", tmp.path()}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForLine("Result: ", 5)) << run.log();
  run.Hold();
  run.Signal(SIGKILL);
  run.Finish();

  EXPECT_EQ(run.endSignal(), SIGKILL);
  EXPECT_FALSE(fixture::FileExists(out));
  for (const std::string& name : results.List()) {
    EXPECT_EQ(name[0], '.') << "a visible leftover: " << name;
  }
}

// Workers killed while they convert pages: the run counts their pages as failed conversions
// and ends with status 1, which leaves no result, and removes what the workers left
// (ImageMagick's folders, their page files).
TEST(Signals, WorkerKilledAloneLeavesNothingBehind) {
  testenv::TempDir inputs, results, tmp;
  const std::string in = inputs.File("in.tif");
  ASSERT_TRUE(WriteDocument(in, {15, 16, 17, 18}));
  const std::string out = results.File("out.tif");
  testenv::LiveRun run(multipage::Args(in, out),
                       {{"TMPDIR", tmp.path()}, {"MAGICK_THREAD_LIMIT", "2"}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForLine("Result: ", 14)) << run.log();
  run.Hold();
  const std::vector<pid_t> workers = testenv::ChildrenOf(run.pid());
  ASSERT_FALSE(workers.empty()) << "no worker to kill";
  for (pid_t worker : workers) ::kill(worker, SIGKILL);
  run.Finish();

  EXPECT_EQ(run.exitStatus(), 1) << run.log();
  EXPECT_NE(run.log().find("The conversion of the page ended abnormally: signal 9\n"),
            std::string::npos)
      << run.log();
  EXPECT_GT(testenv::CountLinesStartingWith(run.log(), "Result: "), 0) << run.log();
  EXPECT_EQ(results.List(), std::vector<std::string>{});
  EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
}
