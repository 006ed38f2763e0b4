// Several processes converting different files into the same folder at the same time: each
// must succeed on its own, and together they must leave only their results behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

extern char** environ;

namespace {

// Starts the program without waiting for it; its output goes to outPath. posix_spawn needs
// no allocation in the child, unlike fork and a hand-built exec.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& tmpdir,
                   const std::string& outPath) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TMPDIR=", 7) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("TMPDIR=" + tmpdir);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings = {TIFFNORM_EXE};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, TIFFNORM_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ModeRow {
  const char* name;
  std::vector<std::string> (*args)(const std::string& in, const std::string& results, int k);
  // The result files run k leaves.
  std::vector<std::string> (*results)(int k, int pages);
};

std::vector<std::string> ConversionArgs(const std::string& in, const std::string& results, int k) {
  return {in, results + "/out" + std::to_string(k) + ".tif", "x", "x", k % 2 ? "2" : "0", "300"};
}

std::vector<std::string> ConversionResults(int k, int) {
  return {"out" + std::to_string(k) + ".tif"};
}

std::vector<std::string> SplitArgs(const std::string& in, const std::string& results, int k) {
  return {in, results + "/doc" + std::to_string(k) + "-page%d.tif", "split_tiff"};
}

std::vector<std::string> SplitResults(int k, int pages) {
  std::vector<std::string> names;
  for (int page = 0; page < pages; ++page) {
    names.push_back("doc" + std::to_string(k) + "-page" + std::to_string(page) + ".tif");
  }
  return names;
}

TEST(ParallelRuns, DifferentFilesIntoOneFolderAllSucceedAndLeaveOnlyResults) {
  constexpr int kRuns = 6;
  const ModeRow modes[] = {{"conversion", ConversionArgs, ConversionResults},
                           {"page splitting", SplitArgs, SplitResults}};
  for (const ModeRow& mode : modes) {
    SCOPED_TRACE(mode.name);
    testenv::TempDir inputs, results, tmp, logs;
    std::vector<std::string> paths;
    for (int k = 0; k < kRuns; ++k) {
      paths.push_back(inputs.File("in" + std::to_string(k) + ".tif"));
      std::vector<fixture::PageSpec> pages;
      for (int page = 0; page <= k % 3; ++page) {
        fixture::PageSpec layout = fixture::BilevelPage(64 + 8 * k, 48, 200);
        layout.seed = static_cast<uint32_t>(k * 10 + page);
        pages.push_back(layout);
      }
      ASSERT_TRUE(fixture::WriteTiff(paths.back(), pages));
    }

    std::vector<pid_t> pids;
    for (int k = 0; k < kRuns; ++k) {
      pids.push_back(StartProgram(mode.args(paths[k], results.path(), k), tmp.path(),
                                  logs.File("log" + std::to_string(k))));
      ASSERT_GT(pids.back(), 0);
    }
    std::vector<std::string> expected;
    for (int k = 0; k < kRuns; ++k) {
      EXPECT_EQ(WaitFor(pids[k]), 0)
          << fixture::ReadFileBytes(logs.File("log" + std::to_string(k)));
      for (const std::string& name : mode.results(k, k % 3 + 1)) expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(results.List(), expected);
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
    for (int k = 0; k < kRuns; ++k) {
      if (std::string(mode.name) == "conversion") {
        EXPECT_EQ(fixture::CountDirectories(results.File("out" + std::to_string(k) + ".tif")),
                  k % 3 + 1);
      }
    }
  }
}

}  // namespace
