// Writes gathered in memory: the file holds exactly the bytes libtiff writes unbuffered, and a
// write that fails, while libtiff waits for it or only when the file is closed, fails the run
// with one report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/job_settings.h"
#include "core/tiff_handle.h"
#include "core/tiff_handlers.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

TEST(BufferedTiffOutput, WritesTheBytesLibtiffWritesUnbuffered) {
  struct Case {
    const char* name;
    std::vector<fixture::PageSpec> pages;
  };
  fixture::PageSpec oneRowStrips = fixture::GreyPage(800, 2000, 300);  // 1.6 MB in 2000 strips
  oneRowStrips.rowsPerStrip = 1;
  fixture::PageSpec tiled = fixture::RgbPage(96, 64, 200, COMPRESSION_LZW);
  tiled.tileWidth = tiled.tileLength = 32;
  const std::vector<Case> cases = {
      {"one small strip", {fixture::GreyPage(32, 32, 300)}},
      {"more than the buffer, in one-row strips", {oneRowStrips}},
      {"one strip larger than the buffer", {fixture::GreyPage(1200, 1000, 300)}},
      {"pages of several layouts",
       {fixture::BilevelPage(120, 90, 200), tiled,
        fixture::GreyPage(40, 30, 300, COMPRESSION_LZW)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    ASSERT_TRUE(fixture::WriteTiff(dir.File("plain.tif"), c.pages));
    {
      TiffHandle buffered = OpenTiff(dir.File("buffered.tif"), "w");
      ASSERT_TRUE(buffered);
      ASSERT_TRUE(fixture::WritePages(buffered.get(), c.pages));
    }
    const std::string plain = fixture::ReadFileBytes(dir.File("plain.tif"));
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(fixture::ReadFileBytes(dir.File("buffered.tif")) == plain);
  }
}

struct ChildRun {
  std::string log;
  int exitCode = -1;
};

// Runs body in a child process whose files cannot grow beyond limit bytes, with the program's
// libtiff handlers; gives back the log it wrote and its nExitCode.
ChildRun WithFileSizeLimit(rlim_t limit, const std::function<void()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeEnds[0]);
    ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
    const rlimit fileSize = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    std::string log;
    {
      testenv::CaptureOutput capture;
      nExitCode = 0;
      InstallTiffHandlers();
      body();
      log = capture.Stdout();
    }
    const bool sent =
        ::write(pipeEnds[1], log.data(), log.size()) == static_cast<ssize_t>(log.size());
    ::_exit(sent ? nExitCode : 99);
  }
  ::close(pipeEnds[1]);
  ChildRun run;
  char chunk[4096];
  for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
    run.log.append(chunk, got);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

TEST(BufferedTiffOutput, FailedWriteAtCloseIsReportedOnce) {
  testenv::TempDir dir;
  const std::string path = dir.File("page.tif");
  // 2 KiB of pixels stay in the buffer until the handle is closed.
  const ChildRun run = WithFileSizeLimit(1000, [&] {
    TiffHandle tif = OpenTiff(path, "w");
    if (tif) fixture::WritePages(tif.get(), {fixture::GreyPage(64, 32, 300)});
  });
  EXPECT_EQ(run.log, "Error in module " + path + "; Write error: File too large\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(fixture::ReadFileBytes(path).size(), 1000u);
}

TEST(BufferedTiffOutput, FailedWriteSeenByLibtiffIsReportedOnceWithItsReason) {
  testenv::TempDir dir;
  const std::string path = dir.File("page.tif");
  fixture::PageSpec page = fixture::GreyPage(800, 2000, 300);
  page.rowsPerStrip = 1;
  // The buffer is written out when full, at 1 MiB: libtiff learns of the failure then, and its
  // own message does not say why, so the system's reason comes first, once.
  const ChildRun run = WithFileSizeLimit(100000, [&] {
    TiffHandle tif = OpenTiff(path, "w");
    if (tif) fixture::WritePages(tif.get(), {page});
  });
  const std::string reason = "Error in module " + path + "; Write error: File too large\n";
  EXPECT_EQ(run.log.rfind(reason, 0), 0u) << run.log;
  EXPECT_EQ(run.log.find(reason, 1), std::string::npos) << run.log;
  EXPECT_GT(run.log.size(), reason.size()) << "libtiff's own message follows";
  EXPECT_EQ(run.exitCode, 1);
}

// An append whose last bytes (the new page's directory) cannot be written: cut back to its old
// size, the file is exactly as it was, its last page's link to the new page included, which
// libtiff writes into the old bytes before the directory it points to.
TEST(BufferedTiffOutput, AnAppendChangesTheFilesOldBytesOnlyOnceItsOwnAreWritten) {
  testenv::TempDir dir;
  const std::string path = dir.File("result.tif");
  const std::string copy = dir.File("copy.tif");
  ASSERT_TRUE(fixture::WriteTiff(path, {fixture::GreyPage(32, 32, 300)}));
  const std::string before = fixture::ReadFileBytes(path);
  ASSERT_TRUE(fixture::WriteFileBytes(copy, before));
  const std::vector<fixture::PageSpec> page = {fixture::GreyPage(48, 16, 300)};
  {
    testenv::CaptureOutput quiet;
    TiffHandle tif = OpenTiff(copy, "a");
    ASSERT_TRUE(tif && fixture::WritePages(tif.get(), page));
  }
  const size_t sizeAfter = fixture::ReadFileBytes(copy).size();
  ASSERT_EQ(fixture::CountDirectories(copy), 2);

  const ChildRun run = WithFileSizeLimit(sizeAfter - 8, [&] {
    TiffHandle tif = OpenTiff(path, "a");
    if (tif) fixture::WritePages(tif.get(), page);
  });
  EXPECT_EQ(run.exitCode, 1) << run.log;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(before.size())), 0);
  EXPECT_EQ(fixture::ReadFileBytes(path), before);
}

}  // namespace
