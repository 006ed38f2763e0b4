// Faults under real conditions, through both executables: a child killed by a signal, SIGTERM
// to run itself, a program that cannot start, a full disk, and locks left by other runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "batch/batch_harness.h"
#include "batch/document_lock.h"
#include "batch/manifest.h"
#include "platform/content_hash.h"
#include "support/tiff_fixture.h"

namespace {

using batchtest::BatchFolder;

std::string StateOf(const BatchFolder& folder, const std::string& name) {
  const std::string id = HexDigits(DocumentIdHash("in/" + name, "out/" + name));
  return fixture::ReadFileBytes(folder.File("manifest.tsv.state/" + id + ".state"));
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BatchFaults, ChildKilledBySignalIsClassedKilledAndRedone) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.Plan();
  folder.Hold();
  const pid_t run =
      batchtest::StartBatch({"run", "manifest.tsv", "--program", folder.File("stand-in.sh")},
                            folder.path(), folder.StandInEnv(), folder.File("run.out"));
  ASSERT_TRUE(batchtest::WaitForLines(folder.File("pids.txt"), 1));
  ASSERT_EQ(::kill(folder.StandInPids()[0], SIGKILL), 0);
  EXPECT_EQ(batchtest::WaitForBatch(run), 75);
  const std::string state = StateOf(folder, "a.tif");
  EXPECT_TRUE(Has(state, "\nexit=137\nsignal=9\noutcome=killed\nreason=ended by signal 9"))
      << state;
  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_TRUE(Has(report.out, "\nkilled: 1\n")) << report.out;
  EXPECT_TRUE(Has(report.out, "\nkilled (exit 137): in/a.tif -> out/a.tif\n  ended by signal 9"))
      << report.out;

  folder.Release();
  EXPECT_EQ(folder.Batch({"run", "manifest.tsv"}).exitCode, 0);
  EXPECT_EQ(folder.Batch({"report", "manifest.tsv"}).exitCode, 0);
}

TEST(BatchFaults, TermToRunKillsItsChildrenRecordsThemAndARerunFinishes) {
  BatchFolder folder;
  for (const char* name : {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}) folder.AddDocument(name);
  folder.Plan();
  folder.Hold();
  const pid_t run = batchtest::StartBatch(
      {"run", "manifest.tsv", "--jobs", "2", "--program", folder.File("stand-in.sh")},
      folder.path(), folder.StandInEnv(), folder.File("run.out"));
  ASSERT_TRUE(batchtest::WaitForLines(folder.File("pids.txt"), 2));
  ASSERT_EQ(::kill(run, SIGTERM), 0);
  EXPECT_EQ(batchtest::WaitForBatch(run), 128 + SIGTERM);
  EXPECT_EQ(fixture::ReadFileBytes(folder.File("run.out")),
            "documents in this share: 5\n"
            "converted: 0\n"
            "skipped as done: 0\n"
            "skipped as failed for good: 0\n"
            "running elsewhere: 0\n"
            "failed: 2 (input 0, environment 0, killed 2)\n"
            "failed for good now: 0\n"
            "not started: 3\n");
  for (const pid_t child : folder.StandInPids()) {
    EXPECT_NE(::kill(child, 0), 0) << "child " << child << " outlived the run";
  }
  for (const std::string& name : folder.Recorded()) {
    EXPECT_TRUE(Has(StateOf(folder, name.substr(3)), "\nsignal=15\noutcome=killed\n")) << name;
  }
  EXPECT_EQ(folder.Leftovers(), std::vector<std::string>{});

  folder.Release();
  const testenv::RunResult again = folder.Batch({"run", "manifest.tsv"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_TRUE(Has(again.out, "\nconverted: 5\n")) << again.out;
}

TEST(BatchFaults, ProgramThatCannotStartIsClassedEnvironment) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.Plan();
  const testenv::RunResult run =
      folder.Batch({"run", "manifest.tsv", "--program", folder.File("no-such-program")});
  EXPECT_EQ(run.exitCode, 75);
  EXPECT_TRUE(Has(StateOf(folder, "a.tif"),
                  "\noutcome=environment\nreason=The program could not be started: " +
                      folder.File("no-such-program") + ": No such file or directory\n"));
  EXPECT_EQ(folder.Leftovers(), std::vector<std::string>{});
}

// A file system of 64 KiB mounted at out/ for the test's life; unavailable without the right
// to mount.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& at) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("tiffnorm-batch-test", at.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST(BatchFaults, FullDiskIsClassedEnvironment) {
  BatchFolder folder;
  folder.AddDocument("a.tif", 3);
  folder.Plan();
  SmallFileSystem disk(folder.File("out"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  // Fills the disk, so that the result cannot be written.
  fixture::WriteFileBytes(folder.File("out/filler"), std::string(64 * 1024, 'x'));
  const testenv::RunResult run = folder.Batch({"run", "manifest.tsv"});
  EXPECT_EQ(run.exitCode, 75);
  const std::string state = StateOf(folder, "a.tif");
  EXPECT_TRUE(Has(state, "\noutcome=environment\nreason=")) << state;
  EXPECT_TRUE(Has(state.substr(state.find("\nreason=")), "No space left on device\n")) << state;
  EXPECT_TRUE(Has(folder.Batch({"report", "manifest.tsv"}).out, "\nenvironment: 1\n"));

  // Room again: a rerun converts it.
  ::unlink(folder.File("out/filler").c_str());
  EXPECT_EQ(folder.Batch({"run", "manifest.tsv"}).exitCode, 0);
}

struct LockCase {
  const char* name;
  std::string (*lockText)();  // what the lock file holds
  int exitCode;
  const char* summaryLine;
};

std::string DeadPidOfThisHost() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return HostName() + " " + std::to_string(child) + "\n";
}

const LockCase kLocks[] = {
    {"stale lock of this host", DeadPidOfThisHost, 0, "\nconverted: 1\n"},
    {"live lock of this host", [] { return HostName() + " " + std::to_string(::getpid()) + "\n"; },
     75, "\nrunning elsewhere: 1\n"},
    {"lock of another host", [] { return std::string("elsewhere.example 1\n"); }, 75,
     "\nrunning elsewhere: 1\n"},
};

TEST(BatchFaults, LocksOfOtherRuns) {
  for (const LockCase& lock : kLocks) {
    SCOPED_TRACE(lock.name);
    BatchFolder folder;
    folder.AddDocument("a.tif");
    folder.Plan();
    std::filesystem::create_directory(folder.File("manifest.tsv.state"));
    const std::string id = HexDigits(DocumentIdHash("in/a.tif", "out/a.tif"));
    fixture::WriteFileBytes(folder.File("manifest.tsv.state/" + id + ".lock"), lock.lockText());
    const testenv::RunResult run = folder.Batch({"run", "manifest.tsv"});
    EXPECT_EQ(run.exitCode, lock.exitCode);
    EXPECT_TRUE(Has(run.out, lock.summaryLine)) << run.out;
    EXPECT_EQ(fixture::FileExists(folder.File("out/a.tif")), lock.exitCode == 0);
  }
}

// A child has its standard streams and nothing else of the batch: not the lock, state or
// manifest files, not a descriptor the batch itself inherited without close-on-exec.
TEST(BatchFaults, ChildGetsNoDescriptorOfTheBatch) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.Plan();
  fixture::WriteFileBytes(folder.File("fds.sh"),
                          "#!/bin/sh\nls -l /proc/$$/fd > \"$BATCH_TEST_DIR/fds.txt\"\n"
                          "exec \"$TIFFNORM\" \"$@\"\n");
  ::chmod(folder.File("fds.sh").c_str(), 0755);
  const int inherited = ::open(folder.File("manifest.tsv").c_str(), O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inherited, 0);
  const testenv::RunResult run = folder.Batch(
      {"run", "manifest.tsv", "--program", folder.File("fds.sh")}, folder.StandInEnv());
  ::close(inherited);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string fds = fixture::ReadFileBytes(folder.File("fds.txt"));
  for (const char* name : {"manifest.tsv\n", ".lock", ".state\n", "pipe:", "socket:"}) {
    EXPECT_EQ(fds.find(name), std::string::npos) << name << "\n" << fds;
  }
  EXPECT_NE(fds.find(" 1 -> "), std::string::npos) << fds;
}

}  // namespace
