// Command-line text a caller may pass by accident or on purpose: paths with "%", "[]" and
// line breaks, paths longer than the platform allows, numbers of thirty digits. The program
// must log the settings exactly as given (numbers saturated), end normally, and convert
// whatever names a real file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool WriteTwoPages(const std::string& path) {
  return fixture::WriteTiff(path,
                            {fixture::BilevelPage(40, 50, 200), fixture::BilevelPage(48, 50, 200)});
}

// Paths that are file names to this program but patterns to printf and to ImageMagick. The
// pages must reach the result named exactly so, with nothing else left in the folder.
TEST(HostileCommandLine, PathsWithPatternCharactersAreTakenLiterally) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"in %d%s%n%x.tif", "out %d%s%n.tif"},
      {"in\nsecond line.tif", "out\n.tif"},
      {"in[1].tif", "out[0].tif"},
      {"in%%%.tif", "out%0999999d.tif"},
  };
  for (const auto& [inName, outName] : names) {
    SCOPED_TRACE(inName);
    testenv::TempDir work, tmp;
    const std::string in = work.File(inName);
    const std::string out = work.File(outName);
    ASSERT_TRUE(WriteTwoPages(in));

    const testenv::RunResult run =
        testenv::RunProgram({in, out, "x", "x", "0", "300"}, work.path(), {{"TMPDIR", tmp.path()}});

    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.rfind(testenv::SettingsLog(in, out, "0", 300) + "sInputExt: .tif\n", 0), 0u)
        << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fixture::CountDirectories(out), 2);
    std::vector<std::string> expected = {inName, outName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(work.List(), expected);
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
  }
}

// A path of about 1200 characters in folders of 200 is a real file and is converted; one of
// 5000 characters cannot be opened, and libtiff's report of it holds the whole path and ends
// with the system's words.
TEST(HostileCommandLine, VeryLongPaths) {
  testenv::TempDir work, tmp;
  std::string folder = work.path();
  for (char c = 'a'; c < 'f'; ++c) {
    folder += "/" + std::string(200, c);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  const std::string in = folder + "/" + std::string(150, 'i') + ".tif";
  const std::string out = folder + "/" + std::string(150, 'o') + ".tif";
  ASSERT_TRUE(WriteTwoPages(in));
  testenv::RunResult run =
      testenv::RunProgram({in, out, "x", "x", "0", "300"}, "", {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.rfind(testenv::SettingsLog(in, out, "0", 300), 0), 0u);
  EXPECT_EQ(fixture::CountDirectories(out), 2);

  const std::string tooLong = work.File(std::string(5000, 'x') + ".tif");
  run = testenv::RunProgram({tooLong, work.File("out.tif"), "x", "x", "0", "300"}, "",
                            {{"TMPDIR", tmp.path()}});
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(run.out.rfind(testenv::SettingsLog(tooLong, work.File("out.tif"), "0", 300), 0), 0u);
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Error in module TIFFOpen; " + tooLong + ": File name too long"),
            lines.end())
      << run.out;
  EXPECT_EQ(tmp.List(), std::vector<std::string>{});
}

// Numbers far beyond 32 bits saturate in the log and in use; the run ends normally whatever
// the imaging library makes of them.
TEST(HostileCommandLine, ThirtyDigitNumbersSaturate) {
  const std::string huge = "123456789012345678901234567890";
  struct Row {
    std::string resolution, reset, quality, upsample, minimum;
    int32_t resolutionLogged, resetLogged, qualityLogged, upsampleLogged, minimumLogged;
  };
  const int32_t top = 2147483647;
  const int32_t bottom = -2147483647 - 1;
  const std::vector<Row> rows = {
      {huge, huge, huge, huge, huge, top, top, top, top, top},
      {"-" + huge, "-" + huge, "-" + huge, "-" + huge, "-" + huge, bottom, bottom, bottom, bottom,
       bottom},
      {"300" + huge, " +" + huge + "x", "0" + huge, "00000000000000000000000000001", "96", top, top,
       top, 1, 96},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.resolution);
    testenv::TempDir work, tmp;
    const std::string in = work.File("in.tif");
    const std::string out = work.File("out.tif");
    ASSERT_TRUE(fixture::WriteTiff(in, {fixture::BilevelPage(40, 50, 200)}));
    const testenv::RunResult run = testenv::RunProgram(
        {in, out, "x", "x", "0", row.resolution, row.reset, row.quality, row.upsample, row.minimum},
        "", {{"TMPDIR", tmp.path()}});
    ASSERT_NE(run.exitCode, -1) << "the program did not end normally\n" << run.err;
    EXPECT_EQ(run.out.rfind(
                  testenv::SettingsLog(in, out, "0", row.resolutionLogged, row.resetLogged,
                                       row.qualityLogged, row.upsampleLogged, row.minimumLogged),
                  0),
              0u)
        << run.out;
    EXPECT_EQ(run.err, "");
    if (run.exitCode == 0) {
      EXPECT_EQ(fixture::CountDirectories(out), 1);
    }
    std::vector<std::string> left = work.List();
    left.erase(std::remove(left.begin(), left.end(), "out.tif"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{"in.tif"});
    EXPECT_EQ(tmp.List(), std::vector<std::string>{});
  }
}

}  // namespace
