// Several runs over one manifest: two at once convert each document once, and the shards of
// --shard cover every document exactly once and share a planned tree evenly.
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
    EXPECT_TRUE(status == 0 || status == 75) << status;  // 75: some ran in the other run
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

// A planned tree of 64 documents in four folders, shared by 2 and by 4: each share gets at
// least half its even part. (The shares once followed the id's lowest bits, which a planned
// manifest's mirrored names make the same for every line: one share of two got everything.)
TEST(BatchRunsSideBySide, ShardsShareAPlannedTreeEvenly) {
  BatchFolder folder;
  for (int k = 0; k < 64; ++k) {
    folder.AddCorruptDocument("box" + std::to_string(k / 16) + "/scan" + std::to_string(k) +
                              ".tif");
  }
  folder.Plan();
  for (const int shards : {2, 4}) {
    int documents = 0;
    for (int shard = 0; shard < shards; ++shard) {
      const std::string share = std::to_string(shard) + "/" + std::to_string(shards);
      // The documents only need counting: a program that converts nothing is enough.
      const testenv::RunResult run =
          folder.Batch({"run", "manifest.tsv", "--shard", share, "--program", "/bin/true"});
      ASSERT_NE(run.out.find("documents in this share: "), std::string::npos) << run.out << run.err;
      const int count = std::stoi(run.out.substr(run.out.find(": ") + 2));
      EXPECT_GE(count, 64 / shards / 2) << share;
      documents += count;
    }
    EXPECT_EQ(documents, 64);
  }
}

}  // namespace
