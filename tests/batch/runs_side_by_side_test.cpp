// Several runs over one manifest: two at once convert each document once, and the shards of
// --shard cover every document exactly once.
#include <gtest/gtest.h>

#include <algorithm>

#include "batch/batch_harness.h"
#include "support/tiff_fixture.h"

namespace {

using batchtest::BatchFolder;

const char* const kNames[] = {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif",
                              "f.tif", "g.tif", "h.tif", "i.tif"};

// A planned folder of nine documents.
void PlanNine(const BatchFolder& folder) {
  uint32_t seed = 1;
  for (const char* name : kNames) folder.AddDocument(name, 1, seed++);
  folder.Plan();
}

std::vector<std::string> AllInputs() {
  std::vector<std::string> inputs;
  for (const char* name : kNames) inputs.push_back(std::string("in/") + name);
  return inputs;
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(BatchRunsSideBySide, TwoRunsOfOneManifestConvertEachDocumentOnce) {
  BatchFolder folder;
  PlanNine(folder);
  // Held until both runs have started their first documents, so that they overlap.
  folder.Hold();
  std::vector<pid_t> runs;
  for (const char* out : {"run1.out", "run2.out"}) {
    runs.push_back(batchtest::StartBatch(
        {"run", "manifest.tsv", "--jobs", "2", "--program", folder.File("stand-in.sh")},
        folder.path(), folder.StandInEnv(), folder.File(out)));
  }
  ASSERT_TRUE(batchtest::WaitForLines(folder.File("pids.txt"), 4));
  folder.Release();
  for (const pid_t run : runs) {
    const int status = batchtest::WaitForBatch(run);
    EXPECT_TRUE(status == 0 || status == 1) << status;  // 1: some ran in the other run
  }
  EXPECT_EQ(Sorted(folder.Recorded()), AllInputs());
  EXPECT_EQ(folder.Batch({"report", "manifest.tsv"}).exitCode, 0);
  EXPECT_EQ(folder.Leftovers(), std::vector<std::string>{});
}

TEST(BatchRunsSideBySide, ShardsCoverEveryDocumentExactlyOnce) {
  BatchFolder folder;
  PlanNine(folder);
  int documents = 0;
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    const testenv::RunResult run = folder.Batch(
        {"run", "manifest.tsv", "--shard", shard, "--program", folder.File("stand-in.sh")},
        folder.StandInEnv());
    EXPECT_EQ(run.exitCode, 0) << shard << run.out << run.err;
    documents += std::stoi(run.out.substr(run.out.find(": ") + 2));
  }
  EXPECT_EQ(documents, 9);
  EXPECT_EQ(Sorted(folder.Recorded()), AllInputs());
  EXPECT_EQ(folder.Batch({"report", "manifest.tsv"}).exitCode, 0);
}

}  // namespace
