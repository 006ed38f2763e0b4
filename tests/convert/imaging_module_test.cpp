// The imaging module: the copy, check and split paths run without it, logging exactly what
// they log with it, and a conversion that cannot load it fails with one log line and leaves
// nothing behind.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using testenv::TempDir;

const std::string kModuleFile = TIFFNORM_IMAGING_MODULE_FILE;

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// A copy of the program alone in dir/bin, with no module beside it or in ../lib; returns the
// copy's path.
std::string LoneProgram(const TempDir& dir) {
  EXPECT_EQ(::mkdir(dir.File("bin").c_str(), 0700), 0);
  const std::string program = dir.File("bin/tiffnorm");
  EXPECT_TRUE(fixture::WriteFileBytes(program, fixture::ReadFileBytes(TIFFNORM_EXE)));
  EXPECT_EQ(::chmod(program.c_str(), 0700), 0);
  return program;
}

// Runs the same command with the built program and with the lone copy, each in a folder of its
// own holding the same input, and expects the same log, status and files.
TEST(ImagingModule, LosslessPathsNeedNoModuleAndLogTheSame) {
  struct Case {
    const char* name;
    std::vector<fixture::PageSpec> pages;
    std::vector<std::string> args;
    std::vector<std::string> files;  // left in the working folder, besides "bin"
  };
  const fixture::PageSpec conforming = fixture::BilevelPage(64, 48, 300);
  const fixture::PageSpec lowResolution = fixture::BilevelPage(40, 30, 200);
  const std::vector<Case> cases = {
      {"conforming page copied",
       {conforming, conforming},
       {"in.tif", "out.tif", "x", "y", "0", "300"},
       {"in.tif", "out.tif"}},
      {"pages split",
       {lowResolution, conforming},
       {"in.tif", "page_%d.tif", "split_tiff"},
       {"in.tif", "page_0.tif", "page_1.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir full, lone;
    const std::string program = LoneProgram(lone);
    ASSERT_TRUE(fixture::WriteTiff(full.File("in.tif"), c.pages));
    ASSERT_TRUE(fixture::WriteTiff(lone.File("in.tif"), c.pages));

    const testenv::RunResult withModule = testenv::RunProgram(c.args, full.path());
    const testenv::RunResult without = testenv::RunProgram(c.args, lone.path(), {}, program);

    EXPECT_EQ(without.exitCode, 0);
    EXPECT_EQ(without.exitCode, withModule.exitCode);
    EXPECT_EQ(without.out, withModule.out);
    EXPECT_EQ(without.err, withModule.err);
    std::vector<std::string> expected = c.files;
    EXPECT_EQ(full.List(), expected);
    expected.insert(expected.begin(), "bin");
    EXPECT_EQ(lone.List(), expected);
    for (const std::string& name : c.files) {
      EXPECT_EQ(fixture::ReadFileBytes(lone.File(name)), fixture::ReadFileBytes(full.File(name)))
          << name;
    }
  }
}

TEST(ImagingModule, ConversionWithoutAUsableModuleFailsWithOneLine) {
  struct Case {
    const char* name;
    // What sits where the module belongs, beside the program; nullptr: nothing.
    const char* moduleSource;
    // The reason logged, from its start; the rest (if any) is the system loader's own text.
    std::string (*reasonStart)(const std::string& bin);
    const char* reasonContains;
  };
  const std::vector<Case> cases = {
      {"no module", nullptr,
       [](const std::string& bin) {
         return kModuleFile + " is neither in " + bin + "/" TIFFNORM_IMAGING_MODULE_DIR " nor in " +
                bin;
       },
       ""},
      {"not a library", "", [](const std::string& bin) { return bin + "/" + kModuleFile + ": "; },
       ""},
      {"a library without the entry", PLEXAR_WITHOUT_ENTRY_DIR "/Plexar.dll",
       [](const std::string& bin) { return bin + "/" + kModuleFile + ": "; },
       "tiffnorm_imaging_entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string program = LoneProgram(dir);
    const std::string bin = RealPath(dir.File("bin"));
    if (c.moduleSource != nullptr) {
      const std::string bytes =
          *c.moduleSource != '\0' ? fixture::ReadFileBytes(c.moduleSource) : std::string(256, 'x');
      ASSERT_FALSE(bytes.empty());
      ASSERT_TRUE(fixture::WriteFileBytes(dir.File("bin/" + kModuleFile), bytes));
    }
    ASSERT_TRUE(fixture::WriteFileBytes(dir.File("photo.png"), "never read"));

    const testenv::RunResult run = testenv::RunProgram(
        {"photo.png", "out.tif", "x", "y", "2", "300"}, dir.path(), {}, program);

    const std::string head =
        testenv::SettingsLog("photo.png", "out.tif", "2", 300) +
        "sInputExt: .png\n\nThe imaging library could not be loaded: " + c.reasonStart(bin);
    ASSERT_EQ(run.out.substr(0, head.size()), head) << run.out;
    const std::string rest = run.out.substr(head.size());
    // The reason is one line, followed by the blank line that ends the conversion.
    ASSERT_GE(rest.size(), 2u) << run.out;
    EXPECT_EQ(rest.find('\n'), rest.size() - 2) << run.out;
    EXPECT_EQ(rest.substr(rest.size() - 2), "\n\n");
    EXPECT_NE(run.out.find(c.reasonContains), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> left = {"bin", "photo.png"};
    EXPECT_EQ(dir.List(), left);
  }
}

// A document whose pages need converting: the first page cannot be converted, the run fails
// and neither a result nor a temporary page file is left.
TEST(ImagingModule, DocumentWithoutTheModuleLeavesNothing) {
  TempDir dir;
  const std::string program = LoneProgram(dir);
  const fixture::PageSpec page = fixture::BilevelPage(40, 30, 200);
  ASSERT_TRUE(fixture::WriteTiff(dir.File("in.tif"), {page, page}));

  const testenv::RunResult run =
      testenv::RunProgram({"in.tif", "out.tif", "x", "y", "0", "300"}, dir.path(), {}, program);

  EXPECT_EQ(run.exitCode, 1);
  const std::string line = "\nThe imaging library could not be loaded: " + kModuleFile;
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"bin", "in.tif"}));
}

}  // namespace
