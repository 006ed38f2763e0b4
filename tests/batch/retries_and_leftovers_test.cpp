// What an operator leaves running: a broken document given up after its tries, what killed
// runs left behind removed by the next run (and named by report when another host left it),
// and a state folder that fills up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "batch/batch_harness.h"
#include "batch/document_lock.h"
#include "batch/manifest.h"
#include "platform/content_hash.h"
#include "support/tiff_fixture.h"

namespace {

using batchtest::BatchFolder;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string IdOf(const std::string& name) {
  return HexDigits(DocumentIdHash("in/" + name, "out/" + name));
}

std::string Summary(int converted, int done, int givenUp, int inputFailed, int forGoodNow) {
  return "documents in this share: 2\nconverted: " + std::to_string(converted) +
         "\nskipped as done: " + std::to_string(done) +
         "\nskipped as failed for good: " + std::to_string(givenUp) +
         "\nrunning elsewhere: 0\nfailed: " + std::to_string(inputFailed) + " (input " +
         std::to_string(inputFailed) +
         ", environment 0, killed 0)\nfailed for good now: " + std::to_string(forGoodNow) +
         "\nnot started: 0\n";
}

// A broken document is tried twice (by default), then given up: later runs start no
// conversion of it and exit 0, since no retry can help; report says it failed for good. A
// larger --input-tries tries it again, and a replaced input is a new document to try.
TEST(BatchRetries, BrokenDocumentIsGivenUpAfterItsTries) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.AddCorruptDocument("bad.tif");
  folder.Plan();
  const std::vector<std::string> run = {"run", "manifest.tsv", "--program",
                                        folder.File("stand-in.sh")};
  const testenv::RunResult first = folder.Batch(run, folder.StandInEnv());
  EXPECT_EQ(first.exitCode, 75) << first.out;
  EXPECT_EQ(first.out, Summary(1, 0, 0, 1, 0));
  const testenv::RunResult second = folder.Batch(run, folder.StandInEnv());
  EXPECT_EQ(second.exitCode, 0) << second.out;
  EXPECT_EQ(second.out, Summary(0, 1, 0, 1, 1));
  const testenv::RunResult third = folder.Batch(run, folder.StandInEnv());
  EXPECT_EQ(third.exitCode, 0) << third.out;
  EXPECT_EQ(third.out, Summary(0, 1, 1, 0, 0));
  EXPECT_EQ(folder.Recorded(), (std::vector<std::string>{"in/a.tif", "in/bad.tif", "in/bad.tif"}));
  const std::string state =
      fixture::ReadFileBytes(folder.File("manifest.tsv.state/" + IdOf("bad.tif") + ".state"));
  EXPECT_TRUE(Has(state, "\ninput_failures=2\ninput_tries=2\n")) << state;

  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_TRUE(Has(report.out, "\ninput (exit 1, failed for good): in/bad.tif -> out/bad.tif\n"))
      << report.out;
  EXPECT_TRUE(Has(folder.Batch({"report", "--json", "manifest.tsv"}).out, "\"for_good\":true"));

  // A third try when allowed; then the input replaced by a good one is converted.
  const std::vector<std::string> more = {
      "run", "--input-tries", "3", "manifest.tsv", "--program", folder.File("stand-in.sh")};
  EXPECT_EQ(folder.Batch(more, folder.StandInEnv()).out, Summary(0, 1, 0, 1, 1));
  EXPECT_EQ(folder.Batch(more, folder.StandInEnv()).out, Summary(0, 1, 1, 0, 0));
  folder.AddDocument("bad.tif", 1, 9);
  const testenv::RunResult mended = folder.Batch(run, folder.StandInEnv());
  EXPECT_EQ(mended.exitCode, 0);
  EXPECT_EQ(mended.out, Summary(1, 1, 0, 0, 0));
  EXPECT_EQ(folder.Recorded().size(), 5u);
}

std::string DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return std::to_string(child);
}

// A run killed with SIGKILL while a conversion had staged part of its result: the next run
// removes the staging folder, the run's temporary folder and its files in the state folder,
// and finishes the batch; files another host left stay, and report names them.
TEST(BatchLeftovers, RunAfterAKilledRunRemovesWhatItLeft) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.AddDocument("sub/b.tif");
  folder.Plan();
  // A stand-in that stages a partial result beside it as the program does, then waits.
  fixture::WriteFileBytes(folder.File("staging.sh"),
                          "#!/bin/sh\nd=$(dirname \"$2\")/.tiffnorm-Ab12Cd\nmkdir -p \"$d\"\n"
                          ": > \"$d/$(basename \"$2\")\"\n: > \"$d/page-1.tif\"\n"
                          ": > \"$TMPDIR/scratch\"\n"
                          "exec \"$BATCH_TEST_DIR/stand-in.sh\" \"$@\"\n");
  ::chmod(folder.File("staging.sh").c_str(), 0755);
  folder.Hold();
  const pid_t run = batchtest::StartBatch(
      {"run", "manifest.tsv", "--jobs", "2", "--program", folder.File("staging.sh")}, folder.path(),
      folder.StandInEnv(), folder.File("run.out"));
  ASSERT_TRUE(batchtest::WaitForLines(folder.File("pids.txt"), 2));
  ASSERT_EQ(::kill(run, SIGKILL), 0);
  EXPECT_EQ(batchtest::WaitForBatch(run), 128 + SIGKILL);
  folder.Release();
  // What the killed run left: its children end with it.
  for (const pid_t child : folder.StandInPids()) {
    for (int wait = 0; wait < 500 && ::kill(child, 0) == 0; ++wait) ::usleep(10000);
  }
  EXPECT_TRUE(std::filesystem::exists(folder.File("out/.tiffnorm-Ab12Cd/a.tif")));
  EXPECT_TRUE(std::filesystem::exists(folder.File("out/sub/.tiffnorm-Ab12Cd/b.tif")));
  EXPECT_EQ(folder.Leftovers().size(), 6u);  // the temporary folder; 2 locks, 2 logs, the record
  // Another host's, and a conversion of another result staged in the same folder.
  const std::string foreign = "manifest.tsv.state/" + IdOf("a.tif") + ".log.tmp.node7.example.42";
  fixture::WriteFileBytes(folder.File(foreign), "");
  std::filesystem::create_directory(folder.File("out/.tiffnorm-Zz99Yy"));
  fixture::WriteFileBytes(folder.File("out/.tiffnorm-Zz99Yy/other.tif"), "");
  // A dead run of this host whose record names a folder of another name: kept.
  std::filesystem::create_directory(folder.File("keep-me"));
  fixture::WriteFileBytes(folder.File("manifest.tsv.state/run.tmp." + HostName() + "." + DeadPid()),
                          folder.File("keep-me") + "\n");

  const testenv::RunResult again = folder.Batch({"run", "manifest.tsv"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_TRUE(Has(again.out, "\nconverted: 2\n")) << again.out;
  EXPECT_FALSE(std::filesystem::exists(folder.File("out/.tiffnorm-Ab12Cd")));
  EXPECT_FALSE(std::filesystem::exists(folder.File("out/sub/.tiffnorm-Ab12Cd")));
  EXPECT_TRUE(std::filesystem::exists(folder.File("out/.tiffnorm-Zz99Yy/other.tif")));
  EXPECT_TRUE(std::filesystem::exists(folder.File("keep-me")));
  EXPECT_EQ(folder.Leftovers(), std::vector<std::string>{folder.File(foreign)});

  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(report.exitCode, 0);
  EXPECT_TRUE(Has(report.out, "\n\nleft by node7.example pid 42: " + foreign + "\n")) << report.out;
  EXPECT_TRUE(
      Has(folder.Batch({"report", "manifest.tsv", "--json"}).out,
          ",\"left\":[{\"path\":\"" + foreign + "\",\"host\":\"node7.example\",\"pid\":42}]}\n"));
}

// A child killed by a signal while the run goes on: the run removes what it staged.
TEST(BatchLeftovers, ChildKilledBySignalLeavesNoStagingFolder) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.Plan();
  fixture::WriteFileBytes(folder.File("staging.sh"),
                          "#!/bin/sh\nmkdir out/.tiffnorm-Ab12Cd\n: > out/.tiffnorm-Ab12Cd/a.tif\n"
                          "kill -KILL $$\n");
  ::chmod(folder.File("staging.sh").c_str(), 0755);
  const testenv::RunResult run =
      folder.Batch({"run", "manifest.tsv", "--program", folder.File("staging.sh")});
  EXPECT_EQ(run.exitCode, 75);
  EXPECT_TRUE(Has(run.out, "killed 1)")) << run.out;
  EXPECT_FALSE(std::filesystem::exists(folder.File("out/.tiffnorm-Ab12Cd")));
  EXPECT_EQ(folder.Leftovers(), std::vector<std::string>{});
}

// A state folder of 64 KiB that is full: the run names the system's reason and classes the
// documents environment, not "running elsewhere".
TEST(BatchFaults, FullStateFolderIsClassedEnvironment) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.AddDocument("b.tif");
  folder.Plan();
  const std::string state = folder.File("manifest.tsv.state");
  std::filesystem::create_directory(state);
  if (::mount("tiffnorm-batch-test", state.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  }
  fixture::WriteFileBytes(state + "/filler", std::string(64 * 1024, 'x'));
  const testenv::RunResult run = folder.Batch({"run", "manifest.tsv"});
  ::umount2(state.c_str(), MNT_DETACH);
  EXPECT_EQ(run.exitCode, 75);
  EXPECT_TRUE(
      Has(run.out, "\nrunning elsewhere: 0\nfailed: 2 (input 0, environment 2, killed 0)\n"))
      << run.out;
  EXPECT_EQ(run.err, "tiffnorm-batch: cannot create manifest.tsv.state/" + IdOf("a.tif") +
                         ".lock: No space left on device\ntiffnorm-batch: cannot create "
                         "manifest.tsv.state/" +
                         IdOf("b.tif") + ".lock: No space left on device\n");
}

}  // namespace
