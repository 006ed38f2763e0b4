// plan, run and report through both executables on a small tree: the whole outputs, what a
// rerun skips and what it redoes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/batch_harness.h"
#include "batch/manifest.h"
#include "platform/content_hash.h"
#include "support/tiff_fixture.h"

namespace {

using batchtest::BatchFolder;

// The tree of the golden outputs: two documents in folders, a corrupt one, and hidden files
// and folders that plan leaves out.
void MakeTree(const BatchFolder& folder) {
  folder.AddDocument("a.tif", 2, 1);
  folder.AddDocument("sub/b.tiff", 1, 5);
  folder.AddDocument("sub/deeper/c.tif", 1, 7);
  folder.AddCorruptDocument("sub/bad.tif");
  folder.AddDocument(".hidden.tif");
  folder.AddDocument(".git/d.tif");
}

// The first line of the document's log that starts as the program's error lines do.
std::string FirstErrorLine(const std::string& log) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Error in module ", 0) == 0) return line;
  }
  return "";
}

TEST(BatchPlanRunReport, SmallTreeGivesTheGoldenOutputs) {
  BatchFolder folder;
  MakeTree(folder);
  const testenv::RunResult plan = folder.Batch({"plan", "in/", "out", "x", "x", "0", "300"});
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(plan.err, "");
  EXPECT_EQ(plan.out,
            "in/a.tif\tout/a.tif\tx\tx\t0\t300\n"
            "in/sub/b.tiff\tout/sub/b.tif\tx\tx\t0\t300\n"
            "in/sub/bad.tif\tout/sub/bad.tif\tx\tx\t0\t300\n"
            "in/sub/deeper/c.tif\tout/sub/deeper/c.tif\tx\tx\t0\t300\n");
  fixture::WriteFileBytes(folder.File("manifest.tsv"), "# scans of the week\n\n" + plan.out);

  // The corrupt document failed as input once: a second run tries it again, so this one says
  // a retry may help.
  const testenv::RunResult run = folder.Batch({"run", "manifest.tsv", "--jobs", "2"});
  EXPECT_EQ(run.exitCode, 75);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "documents in this share: 4\n"
            "converted: 3\n"
            "skipped as done: 0\n"
            "skipped as failed for good: 0\n"
            "running elsewhere: 0\n"
            "failed: 1 (input 1, environment 0, killed 0)\n"
            "failed for good now: 0\n"
            "not started: 0\n");
  EXPECT_EQ(fixture::CountDirectories(folder.File("out/a.tif")), 2);
  EXPECT_EQ(fixture::CountDirectories(folder.File("out/sub/deeper/c.tif")), 1);
  EXPECT_EQ(folder.Leftovers(), std::vector<std::string>{});

  // The corrupt document's reason is the first error line of its own log.
  const std::string badId = HexDigits(DocumentIdHash("in/sub/bad.tif", "out/sub/bad.tif"));
  const std::string reason =
      FirstErrorLine(fixture::ReadFileBytes(folder.File("manifest.tsv.state/" + badId + ".log")));
  ASSERT_EQ(reason.rfind("Error in module in/sub/bad.tif; ", 0), 0u) << reason;

  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_EQ(batchtest::MaskNumberAfter(report.out, "seconds: "),
            "documents: 4\n"
            "done: 3\n"
            "warned: 0\n"
            "input: 1\n"
            "environment: 0\n"
            "killed: 0\n"
            "locked: 0\n"
            "not run: 0\n"
            "pages: 4\n"
            "seconds: N\n"
            "\n"
            "failures by reason:\n"
            "  1 input: " +
                testenv::ReplaceAll(reason, "in/sub/bad.tif", "<input>") +
                " (in/sub/bad.tif)\n"
                "\n"
                "input (exit 1): in/sub/bad.tif -> out/sub/bad.tif\n"
                "  " +
                reason + "\n");
  const testenv::RunResult json = folder.Batch({"report", "manifest.tsv", "--json"});
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_EQ(batchtest::MaskNumberAfter(json.out, "\"seconds\":"),
            "{\"documents\":4,\"done\":3,\"warned\":0,\"input\":1,\"environment\":0,"
            "\"killed\":0,\"locked\":0,\"not_run\":0,\"pages\":4,\"seconds\":N,"
            "\"failures_by_reason\":[{\"outcome\":\"input\",\"reason\":\"" +
                testenv::ReplaceAll(reason, "in/sub/bad.tif", "<input>") +
                "\",\"count\":1,\"examples\":[\"in/sub/bad.tif\"]}],\"warnings\":[],"
                "\"locked\":[],\"failed\":[{\"input\":\"in/sub/bad.tif\","
                "\"result\":\"out/sub/bad.tif\",\"outcome\":\"input\",\"exit\":1,"
                "\"reason\":\"" +
                reason + "\",\"for_good\":false}],\"with_warnings\":[],\"left\":[]}\n");

  // A second failure as input is the last one allowed: the run exits 0, as no retry can help,
  // and report marks the document failed for good. A file another host's run left in the
  // state folder comes last.
  const testenv::RunResult again = folder.Batch({"run", "manifest.tsv", "--jobs", "2"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out,
            "documents in this share: 4\n"
            "converted: 0\n"
            "skipped as done: 3\n"
            "skipped as failed for good: 0\n"
            "running elsewhere: 0\n"
            "failed: 1 (input 1, environment 0, killed 0)\n"
            "failed for good now: 1\n"
            "not started: 0\n");
  const std::string foreign = "manifest.tsv.state/" + badId + ".log.tmp.node7.example.42";
  fixture::WriteFileBytes(folder.File(foreign), "");
  const testenv::RunResult last = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(last.exitCode, 1);
  EXPECT_EQ(batchtest::MaskNumberAfter(last.out, "seconds: "),
            "documents: 4\n"
            "done: 3\n"
            "warned: 0\n"
            "input: 1\n"
            "environment: 0\n"
            "killed: 0\n"
            "locked: 0\n"
            "not run: 0\n"
            "pages: 4\n"
            "seconds: N\n"
            "\n"
            "failures by reason:\n"
            "  1 input: " +
                testenv::ReplaceAll(reason, "in/sub/bad.tif", "<input>") +
                " (in/sub/bad.tif)\n"
                "\n"
                "input (exit 1, failed for good): in/sub/bad.tif -> out/sub/bad.tif\n"
                "  " +
                reason +
                "\n"
                "\n"
                "left by node7.example pid 42: " +
                foreign + "\n");
  const testenv::RunResult lastJson = folder.Batch({"report", "manifest.tsv", "--json"});
  EXPECT_EQ(lastJson.exitCode, 1);
  EXPECT_EQ(batchtest::MaskNumberAfter(lastJson.out, "\"seconds\":"),
            "{\"documents\":4,\"done\":3,\"warned\":0,\"input\":1,\"environment\":0,"
            "\"killed\":0,\"locked\":0,\"not_run\":0,\"pages\":4,\"seconds\":N,"
            "\"failures_by_reason\":[{\"outcome\":\"input\",\"reason\":\"" +
                testenv::ReplaceAll(reason, "in/sub/bad.tif", "<input>") +
                "\",\"count\":1,\"examples\":[\"in/sub/bad.tif\"]}],\"warnings\":[],"
                "\"locked\":[],\"failed\":[{\"input\":\"in/sub/bad.tif\","
                "\"result\":\"out/sub/bad.tif\",\"outcome\":\"input\",\"exit\":1,"
                "\"reason\":\"" +
                reason + "\",\"for_good\":true}],\"with_warnings\":[],\"left\":[{\"path\":\"" +
                foreign + "\",\"host\":\"node7.example\",\"pid\":42}]}\n");
}

// A finished batch, run through the recording stand-in so that a test sees which documents a
// rerun converts again.
struct FinishedBatch {
  BatchFolder folder;
  FinishedBatch() {
    folder.AddDocument("a.tif", 2, 1);
    folder.AddDocument("b.tif", 1, 3);
    folder.AddDocument("c/d.tif", 1, 4);
    folder.Plan();
  }
  testenv::RunResult Run() const {
    return folder.Batch({"run", "manifest.tsv", "--program", folder.File("stand-in.sh")},
                        folder.StandInEnv());
  }
};

TEST(BatchPlanRunReport, RerunSkipsEveryDoneDocument) {
  FinishedBatch batch;
  ASSERT_EQ(batch.Run().exitCode, 0);
  EXPECT_EQ(batch.folder.Recorded().size(), 3u);
  const testenv::RunResult again = batch.Run();
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out,
            "documents in this share: 3\n"
            "converted: 0\n"
            "skipped as done: 3\n"
            "skipped as failed for good: 0\n"
            "running elsewhere: 0\n"
            "failed: 0 (input 0, environment 0, killed 0)\n"
            "failed for good now: 0\n"
            "not started: 0\n");
  EXPECT_EQ(batch.folder.Recorded().size(), 3u);
  EXPECT_EQ(batch.folder.Batch({"report", "manifest.tsv"}).exitCode, 0);
}

// Sets the file's modification time to a fixed moment, leaving its content.
void Touch(const std::string& path) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives the document's state a bare hash of 16 hex digits, as an earlier version wrote it.
void WithEarlierHashKind(const BatchFolder& f, const std::string& name) {
  const std::string path = f.File(
      "manifest.tsv.state/" + HexDigits(DocumentIdHash("in/" + name, "out/" + name)) + ".state");
  std::string state = fixture::ReadFileBytes(path);
  const size_t hash = state.find("\ninput_hash=xxh3-64:");
  ASSERT_NE(hash, std::string::npos) << state;
  state.erase(hash + 12, 8);  // "xxh3-64:"
  fixture::WriteFileBytes(path, state);
}

struct ChangeCase {
  const char* name;
  void (*change)(const BatchFolder&);
  std::vector<std::string> redone;  // the inputs the rerun converts again
};

const ChangeCase kChanges[] = {
    {"input rewritten", [](const BatchFolder& f) { f.AddDocument("a.tif", 3, 9); }, {"in/a.tif"}},
    {"input touched, same bytes", [](const BatchFolder& f) { Touch(f.File("in/b.tif")); }, {}},
    {"input same size, other bytes, time moved",
     [](const BatchFolder& f) {
       std::string bytes = fixture::ReadFileBytes(f.File("in/b.tif"));
       bytes[bytes.size() / 2] ^= 0x55;
       fixture::WriteFileBytes(f.File("in/b.tif"), bytes);
       Touch(f.File("in/b.tif"));
     },
     {"in/b.tif"}},
    {"result deleted",
     [](const BatchFolder& f) { ::unlink(f.File("out/c/d.tif").c_str()); },
     {"in/c/d.tif"}},
    {"result cut short",
     [](const BatchFolder& f) { ASSERT_EQ(::truncate(f.File("out/a.tif").c_str(), 100), 0); },
     {"in/a.tif"}},
    {"settings changed",
     [](const BatchFolder& f) {
       std::string manifest = fixture::ReadFileBytes(f.File("manifest.tsv"));
       const size_t line = manifest.find("in/b.tif");
       manifest.replace(manifest.find("\t300\n", line), 5, "\t400\n");
       fixture::WriteFileBytes(f.File("manifest.tsv"), manifest);
     },
     {"in/b.tif"}},
    // A state of an earlier version, whose hash is of another kind: matched by size and time
    // alone, so an upgrade under way redoes only the documents whose inputs were touched.
    {"state of an earlier hash kind, input untouched",
     [](const BatchFolder& f) { WithEarlierHashKind(f, "b.tif"); },
     {}},
    {"state of an earlier hash kind, input touched",
     [](const BatchFolder& f) {
       WithEarlierHashKind(f, "b.tif");
       Touch(f.File("in/b.tif"));
     },
     {"in/b.tif"}},
    {"state cut short",
     [](const BatchFolder& f) {
       const std::string state = f.File(
           "manifest.tsv.state/" + HexDigits(DocumentIdHash("in/a.tif", "out/a.tif")) + ".state");
       ASSERT_EQ(::truncate(state.c_str(), 40), 0);
     },
     {"in/a.tif"}},
};

TEST(BatchPlanRunReport, RerunRedoesExactlyTheChangedDocuments) {
  for (const ChangeCase& change : kChanges) {
    SCOPED_TRACE(change.name);
    FinishedBatch batch;
    ASSERT_EQ(batch.Run().exitCode, 0);
    change.change(batch.folder);
    EXPECT_EQ(batch.folder.Batch({"report", "manifest.tsv"}).exitCode,
              change.redone.empty() ? 0 : 1);
    const testenv::RunResult again = batch.Run();
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    std::vector<std::string> recorded = batch.folder.Recorded();
    recorded.erase(recorded.begin(), recorded.begin() + 3);
    EXPECT_EQ(recorded, change.redone);
    EXPECT_EQ(batch.folder.Batch({"report", "manifest.tsv"}).exitCode, 0);
  }
}

// On a terminal, run updates one line on standard error; its standard output is the summary
// alone (not on a terminal, standard error stays empty: see the golden test above).
TEST(BatchPlanRunReport, ProgressLineOnATerminal) {
  if (!fixture::FileExists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is missing";
  BatchFolder folder;
  folder.AddDocument("a.tif", 2);
  folder.AddDocument("b.tif");
  folder.Plan();
  const std::string command =
      std::string("'") + TIFFNORM_BATCH_EXE + "' run manifest.tsv --jobs 1 2>&1 > run.out";
  const testenv::RunResult terminal =
      testenv::RunProgram({"-qec", command, "/dev/null"}, folder.path(),
                          {{"TMPDIR", folder.File("tmp")}}, "/usr/bin/script");
  EXPECT_EQ(terminal.exitCode, 0);
  const std::string& line = terminal.out;
  EXPECT_EQ(line.rfind("\r0/2 done, 0 failed, 0.0 pages/s, ? left\x1b[K\r1/2 done, 0 failed, ", 0),
            0u)
      << line;
  EXPECT_NE(line.find("\r2/2 done, 0 failed, "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 10), " left\x1b[K\r\n") << line;
  EXPECT_NE(fixture::ReadFileBytes(folder.File("run.out")).find("\nconverted: 2\n"),
            std::string::npos);
}

// A resumed run counts the documents that are done before it starts, so its line says them
// done from the first and its time left is reckoned over the documents still to convert
// alone, however the manifest orders them.
TEST(BatchPlanRunReport, ProgressOfAResumedRunCountsTheDoneDocumentsFirst) {
  if (!fixture::FileExists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is missing";
  BatchFolder folder;
  for (const char* name : {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}) folder.AddDocument(name);
  folder.Plan();
  ASSERT_EQ(folder.Batch({"run", "manifest.tsv"}).exitCode, 0);
  folder.AddDocument("a.tif", 2, 7);
  folder.AddDocument("b.tif", 2, 8);
  const std::string command =
      std::string("'") + TIFFNORM_BATCH_EXE + "' run manifest.tsv --jobs 1 2>&1 > run.out";
  const testenv::RunResult terminal =
      testenv::RunProgram({"-qec", command, "/dev/null"}, folder.path(),
                          {{"TMPDIR", folder.File("tmp")}}, "/usr/bin/script");
  EXPECT_EQ(terminal.exitCode, 0);
  EXPECT_EQ(terminal.out.rfind("\r3/5 done, 0 failed, 0.0 pages/s, ? left\x1b[K\r4/5 done, ", 0),
            0u)
      << terminal.out;
  EXPECT_NE(fixture::ReadFileBytes(folder.File("run.out")).find("\nconverted: 2\n"),
            std::string::npos);
}

}  // namespace
