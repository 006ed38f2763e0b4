// The decisions that need no child: how an exit status and a log class a document, and the
// ids and shares of documents.
#include "batch/classify_outcome.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include "batch/document_state.h"
#include "batch/manifest.h"
#include "batch/run_documents.h"
#include "platform/content_hash.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

struct ClassCase {
  int exitStatus;
  int signal;
  const char* log;
  Outcome outcome;
  const char* reason;
};

const ClassCase kCases[] = {
    {0, 0, "sFileInput: a\nResult: Resolution 1x1\n", Outcome::kDone, ""},
    {1, 0,
     "sInputExt: .tif\nError in module a.tif; Not a TIFF file\nTrying to split with Orvel\n"
     "Could not load the dynamic library Plexar.dll\n",
     Outcome::kInput, "Error in module a.tif; Not a TIFF file"},
    {1, 0, "Caught exception: tiffnorm: width or height exceeds limit `a.tif'\n", Outcome::kInput,
     "Caught exception: tiffnorm: width or height exceeds limit `a.tif'"},
    {1, 0, "Missing arguments... \n", Outcome::kInput, "Missing arguments... "},
    {1, 0, "", Outcome::kInput, "exit status 1 without a log"},
    {1, 0,
     "Error in module out.tif; Write error\n"
     "Caught exception: unable to write the file out.tif: No space left on device\n",
     Outcome::kEnvironment,
     "Caught exception: unable to write the file out.tif: No space left on device"},
    {1, 0, "Could not copy the file to the result path: File too large\n", Outcome::kEnvironment,
     "Could not copy the file to the result path: File too large"},
    {1, 0, "x\nCaught exception: tiffnorm: memory allocation failed `a.jpg'\n",
     Outcome::kEnvironment, "Caught exception: tiffnorm: memory allocation failed `a.jpg'"},
    {1, 0, "Caught exception: cache resources exhausted\n", Outcome::kEnvironment,
     "Caught exception: cache resources exhausted"},
    {1, 0, "The imaging library could not be loaded: libMagick++.so: cannot open\n",
     Outcome::kEnvironment, "The imaging library could not be loaded: libMagick++.so: cannot open"},
    {1, 0, "Error in module out.tif; Read-only file system\n", Outcome::kEnvironment,
     "Error in module out.tif; Read-only file system"},
    {1, 0, "Error in module out.tif; Disk quota exceeded\n", Outcome::kEnvironment,
     "Error in module out.tif; Disk quota exceeded"},
    {0, 9, "sFileInput: a\n", Outcome::kKilled, "ended by signal 9 (Killed)"},
    {143, 0, "sFileInput: a\n", Outcome::kKilled,
     "exit status 143, ended by signal 15 (Terminated)"},
    // A splitter's code of -1 reads as 255: a failure of the document, not a signal.
    {255, 0, "Orvel Splitting failed with error :-1", Outcome::kInput,
     "Orvel Splitting failed with error :-1"},
};

TEST(ClassifyOutcome, ExitStatusAndLogGiveTheOutcomeAndTheReasonLine) {
  for (const ClassCase& c : kCases) {
    SCOPED_TRACE(c.log);
    const ClassifiedOutcome classed = ClassifyOutcome(c.exitStatus, c.signal, c.log);
    EXPECT_EQ(OutcomeName(classed.outcome), std::string(OutcomeName(c.outcome)));
    EXPECT_EQ(classed.sReason, c.reason);
  }
}

TEST(DocumentId, IsFnv1aOfTheTwoPathsAndSpreadsOverShards) {
  // FNV-1a's published values pin the hash: ids stay the same across versions and machines.
  EXPECT_EQ(HexDigits(HashText("")), "cbf29ce484222325");
  EXPECT_EQ(HexDigits(HashText("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(DocumentIdHash("in/a.tif", "out/a.tif"), HashText("in/a.tif\tout/a.tif"));

  // Results named after their inputs, as plan names them: every document in exactly one
  // share, and every share with at least half its even part.
  for (const int shards : {2, 3, 4, 8}) {
    SCOPED_TRACE(shards);
    RunOptions options;
    options.nShards = shards;
    std::vector<int> inShard(shards, 0);
    for (int k = 0; k < 400; ++k) {
      const std::string name = "box" + std::to_string(k / 50) + "/" + std::to_string(k) + ".tif";
      ManifestEntry entry;
      entry.nIdHash = DocumentIdHash("in/" + name, "out/" + name);
      int shares = 0;
      for (options.nShard = 0; options.nShard < shards; ++options.nShard) {
        if (InShare(entry, options)) {
          ++shares;
          ++inShard[options.nShard];
        }
      }
      EXPECT_EQ(shares, 1);
    }
    for (const int count : inShard) EXPECT_GE(count, 400 / shards / 2);
  }
}

// The input's content hash is xxHash's XXH3 (64 bits, seed 0), pinned by its published values,
// over reads of any size: the same value as `xxhsum -H3`.
TEST(ContentHash, IsXxh3OfTheWholeFile) {
  testenv::TempDir dir;
  fixture::WriteFileBytes(dir.File("empty"), "");
  fixture::WriteFileBytes(dir.File("big"), std::string((size_t{1} << 20) + 3, 'x'));
  uint64_t hash = 0;
  ASSERT_TRUE(HashFileContent(dir.File("empty"), &hash));
  EXPECT_EQ(HexDigits(hash), "2d06800538d394c2");
  ASSERT_TRUE(HashFileContent(dir.File("big"), &hash));
  const std::string big((size_t{1} << 20) + 3, 'x');
  EXPECT_EQ(hash, XXH3_64bits(big.data(), big.size()));
  std::string error;
  EXPECT_FALSE(HashFileContent(dir.File("missing"), &hash, &error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(InputContentHash(dir.File("empty")), "xxh3-64:2d06800538d394c2");
}

}  // namespace
