// ImageMagick's temporary files: a page that needs its disk cache uses a private folder, and
// nothing of the run stays in the temporary-files directory, whether the page converts or
// the cache fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/shell_run.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

// A 2000 x 2000 grey page (a few kilobytes stored, megabytes decoded), converted with
// ImageMagick's memory and map limits at 1 MiB, so that its pixels go to the disk cache in
// $TMPDIR. A file size limit of fileBlocks kilobytes (0: none) makes the cache's extension
// fail; the signal that limit would raise is ignored, so the write fails instead.
docs::ShellResult ConvertThroughDiskCache(const testenv::TempDir& dir, const testenv::TempDir& tmp,
                                          int fileBlocks) {
  EXPECT_TRUE(fixture::WriteTiff(dir.File("large.tif"),
                                 {fixture::GreyPage(2000, 2000, 300, COMPRESSION_ADOBE_DEFLATE)}));
  const std::string limit =
      fileBlocks > 0 ? "trap '' XFSZ\nulimit -f " + std::to_string(fileBlocks) + "\n" : "";
  return docs::RunShell(limit + "TMPDIR='" + tmp.path() +
                            "' MAGICK_MEMORY_LIMIT=1MiB MAGICK_MAP_LIMIT=1MiB '" TIFFNORM_EXE
                            "' large.tif out.tif x x 0 300",
                        dir.path());
}

TEST(ImagingTempFolder, AFailedDiskCacheLeavesNothingInTheTemporaryFilesDirectory) {
  testenv::TempDir dir, tmp;
  const docs::ShellResult run = ConvertThroughDiskCache(dir, tmp, 2048);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("\nCaught exception: "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\nResult: "), std::string::npos) << run.output;
  EXPECT_EQ(tmp.List(), std::vector<std::string>{}) << run.output;
  EXPECT_FALSE(fixture::FileExists(dir.File("out.tif")));
}

TEST(ImagingTempFolder, APageInTheDiskCacheConvertsAndLeavesNothing) {
  testenv::TempDir dir, tmp;
  const docs::ShellResult run = ConvertThroughDiskCache(dir, tmp, 0);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("\nResult: Resolution 2000x2000, Density 300x300, Compression 8, "),
            std::string::npos)
      << run.output;
  EXPECT_EQ(tmp.List(), std::vector<std::string>{}) << run.output;
}

}  // namespace
