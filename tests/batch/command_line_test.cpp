// What tiffnorm-batch refuses, with exit status 2: bad command lines, plans that cannot be
// made, manifests that cannot be run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "batch/batch_harness.h"
#include "support/tiff_fixture.h"

namespace {

using batchtest::BatchFolder;

struct RefusalCase {
  const char* name;
  void (*prepare)(const BatchFolder&);
  std::vector<std::string> args;
  const char* message;  // a part of standard error
};

void Nothing(const BatchFolder&) {}

void TwoInputsOneResult(const BatchFolder& f) {
  f.AddDocument("x/a.png");
  f.AddDocument("x/a.jpg");
}

void TabInName(const BatchFolder& f) { f.AddDocument("a\tb.tif"); }

void ManifestWith(const BatchFolder& f, const std::string& text) {
  fixture::WriteFileBytes(f.File("m.tsv"), text);
}

const RefusalCase kRefusals[] = {
    {"no command", Nothing, {}, "usage: tiffnorm-batch plan"},
    {"unknown command", Nothing, {"go", "m.tsv"}, "usage: "},
    {"plan without settings", Nothing, {"plan", "in", "out"}, "four settings"},
    {"plan in split mode", Nothing, {"plan", "in", "out", "split_tiff"}, "split_tiff"},
    {"plan, too few settings", Nothing, {"plan", "in", "out", "x", "x", "0"}, "four settings"},
    {"plan, twelve settings",
     Nothing,
     {"plan", "in", "out", "x", "x", "0", "300", "0", "50", "0", "96", "0", "0", "3", "9"},
     "more than eleven"},
    {"plan, missing folder",
     Nothing,
     {"plan", "nowhere", "out", "x", "x", "0", "300"},
     "cannot read the folder nowhere"},
    {"plan into its input",
     Nothing,
     {"plan", "in", "in/", "x", "x", "0", "300"},
     "the result folder is the input folder"},
    {"plan, two inputs one result",
     TwoInputsOneResult,
     {"plan", "in", "out", "x", "x", "0", "300"},
     "in/x/a.jpg and in/x/a.png"},
    {"plan, tab in a name",
     TabInName,
     {"plan", "in", "out", "x", "x", "0", "300"},
     "a path holds a tab"},
    {"run, missing manifest", Nothing, {"run", "m.tsv"}, "cannot read the manifest m.tsv"},
    {"run, line without result",
     [](const BatchFolder& f) { ManifestWith(f, "# a\nin/a.tif\n"); },
     {"run", "m.tsv"},
     "m.tsv, line 2: an input path and a result path are needed"},
    {"run, split mode line",
     [](const BatchFolder& f) { ManifestWith(f, "in/a.tif\tout/%d.tif\tsplit_tiff\n"); },
     {"run", "m.tsv"},
     "line 1: page splitting mode"},
    {"run, one document twice",
     [](const BatchFolder& f) { ManifestWith(f, "a\tb\tx\tx\t0\t300\na\tb\tx\tx\t0\t200\n"); },
     {"run", "m.tsv"},
     "line 2: the same document again"},
    {"run, one result twice",
     [](const BatchFolder& f) { ManifestWith(f, "a\tb\tx\tx\t0\t300\nc\tb\tx\tx\t0\t300\n"); },
     {"report", "m.tsv"},
     "line 2: a result path of an earlier line again"},
    // Every line is checked, those of other shares too (these two fall in different shares).
    {"run share 0, one result twice",
     [](const BatchFolder& f) { ManifestWith(f, "a\tb\tx\tx\t0\t300\nc\tb\tx\tx\t0\t300\n"); },
     {"run", "m.tsv", "--shard", "0/2"},
     "line 2: a result path of an earlier line again"},
    {"run share 1, one result twice",
     [](const BatchFolder& f) { ManifestWith(f, "a\tb\tx\tx\t0\t300\nc\tb\tx\tx\t0\t300\n"); },
     {"run", "m.tsv", "--shard", "1/2"},
     "line 2: a result path of an earlier line again"},
    // One result file spelled two ways: "." in it, absolute and relative, a folder reached
    // through a link; the file is named by line 1 (the second line's spelling varies).
    {"run, one result with a dot",
     [](const BatchFolder& f) {
       ManifestWith(f,
                    "a\tout/same.tif\tx\tx\t0\t300\n"
                    "c\tout/./same.tif\tx\tx\t0\t300\n");
     },
     {"run", "m.tsv"},
     "line 2: a result path of an earlier line again (line 1 names the same file)"},
    {"run, one result absolute and relative",
     [](const BatchFolder& f) {
       ManifestWith(f, "a\tout/x/same.tif\tx\tx\t0\t300\nc\t" + f.File("out/y/../x/same.tif") +
                           "\tx\tx\t0\t300\n");
     },
     {"report", "m.tsv"},
     "line 2: a result path of an earlier line again (line 1 names the same file)"},
    {"run, one result through a linked folder",
     [](const BatchFolder& f) {
       std::filesystem::create_directory(f.File("out"));
       std::filesystem::create_directory_symlink("out", f.File("link"));
       ManifestWith(f, "a\tlink/same.tif\tx\tx\t0\t300\nc\tout/same.tif\tx\tx\t0\t300\n");
     },
     {"run", "m.tsv", "--shard", "1/2"},
     "line 2: a result path of an earlier line again (line 1 names the same file)"},
    {"run, jobs 0", Nothing, {"run", "m.tsv", "--jobs", "0"}, "bad option --jobs 0"},
    {"run, input tries 0",
     Nothing,
     {"run", "m.tsv", "--input-tries", "0"},
     "bad option --input-tries 0"},
    {"run, two manifests", Nothing, {"run", "m.tsv", "n.tsv"}, "run takes one manifest"},
    {"run, shard out of range", Nothing, {"run", "m.tsv", "--shard", "3/3"}, "bad option"},
    {"run, shard of no shards", Nothing, {"run", "m.tsv", "--shard", "0/0"}, "bad option"},
    {"run, option without value", Nothing, {"run", "m.tsv", "--jobs"}, "--jobs wants a value"},
    {"report, unknown option", Nothing, {"report", "m.tsv", "--xml"}, "bad option --xml"},
};

TEST(BatchCommandLine, RefusalsExitWithTwoAndSayWhy) {
  for (const RefusalCase& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    BatchFolder folder;
    refusal.prepare(folder);
    const testenv::RunResult run = folder.Batch(refusal.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.File("m.tsv.state")));
  }
}

// A result folder inside the input folder is left out of the plan, so that results of an
// earlier batch never become inputs.
TEST(BatchCommandLine, PlanLeavesOutAResultFolderInsideTheInput) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.AddDocument("results/a.tif");
  folder.AddDocument("results/deeper/b.tif");
  const testenv::RunResult plan = folder.Batch({"plan", "in", "in/results/", "x", "x", "0", "300"});
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(plan.out, "in/a.tif\tin/results/a.tif\tx\tx\t0\t300\n");
}

// plan reads nothing outside the input folder: a link to a file inside it is planned under
// the link's name, a link to a file outside and a link to a folder (inside or out) are left
// out and named on standard error.
TEST(BatchCommandLine, PlanTakesOnlyFilesInsideTheInputFolder) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.AddDocument("sub/b.tif");
  std::filesystem::create_directory(folder.File("outside"));
  fixture::WriteFileBytes(folder.File("outside/secret.txt"), "not for the archive\n");
  folder.AddDocument("../outside/c.tif");
  std::filesystem::create_symlink("../outside/secret.txt", folder.File("in/x.tif"));
  std::filesystem::create_symlink(folder.File("outside/c.tif"), folder.File("in/y.tif"));
  std::filesystem::create_symlink("../outside", folder.File("in/elsewhere"));
  std::filesystem::create_symlink("sub", folder.File("in/again"));
  std::filesystem::create_symlink("a.tif", folder.File("in/z.tif"));
  std::filesystem::create_symlink("no-such-file", folder.File("in/dangling.tif"));
  const testenv::RunResult plan = folder.Batch({"plan", "in", "out", "x", "x", "0", "300"});
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(plan.out,
            "in/a.tif\tout/a.tif\tx\tx\t0\t300\n"
            "in/sub/b.tif\tout/sub/b.tif\tx\tx\t0\t300\n"
            "in/z.tif\tout/z.tif\tx\tx\t0\t300\n");
  const std::string leftOut =
      "tiffnorm-batch plan: left out, a link to no file inside the input "
      "folder: in/";
  EXPECT_EQ(plan.err, leftOut + "again\n" + leftOut + "dangling.tif\n" + leftOut + "elsewhere\n" +
                          leftOut + "x.tif\n" + leftOut + "y.tif\n");
}

// Options go anywhere, as getopt_long takes them: before the command, between or after its
// arguments, as "--name value" or "--name=value"; "--" ends them. --help prints the usage on
// standard output and exits 0.
TEST(BatchCommandLine, OptionsAnywhereAndHelp) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.Plan();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"run", "--jobs=1", "manifest.tsv"},
           {"--jobs", "1", "run", "--shard", "0/1", "manifest.tsv"},
           {"run", "--", "manifest.tsv"},
           {"run", "--take-over-locks-older-than=1h", "manifest.tsv"},
           {"--take-over-locks-older-than", "10m", "run", "manifest.tsv"}}) {
    const testenv::RunResult run = folder.Batch(args);
    EXPECT_EQ(run.exitCode, 0) << args[0] << args[1] << run.err;
  }
  const testenv::RunResult json = folder.Batch({"report", "--json", "manifest.tsv"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"documents\":1,\"done\":1,", 0), 0u) << json.out;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--html=page", "report", "manifest.tsv"},
                                             {"report", "manifest.tsv", "--html", "page"}}) {
    std::filesystem::remove_all(folder.File("page"));
    const testenv::RunResult html = folder.Batch(args);
    EXPECT_EQ(html.exitCode, 0) << args[0] << html.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("page/index.html"))) << args[0];
  }

  const std::string usage =
      "usage: tiffnorm-batch plan INPUT_DIR RESULT_DIR SETTING...\n"
      "       tiffnorm-batch run [--jobs N] [--shard K/N] [--program PATH] [--input-tries N]\n"
      "                          [--take-over-locks-older-than AGE] MANIFEST\n"
      "       tiffnorm-batch report [--json] [--html DIR] MANIFEST\n"
      "       tiffnorm-batch --help\n"
      "Options may come before, between or after the other arguments; \"--\" ends them.\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"report", "manifest.tsv", "--help"}}) {
    const testenv::RunResult help = folder.Batch(args);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, usage);
    EXPECT_EQ(help.err, "");
  }
}

// The commands of the manual page's EXAMPLES, unescaped, run one after the other in a folder
// with an inbox of two scans and the build's programs first on the PATH.
TEST(BatchCommandLine, ManualPageExamplesRunAsShown) {
  const std::string page = fixture::ReadFileBytes(TIFFNORM_SOURCE_DIR "/doc/tiffnorm-batch.1");
  const size_t examples = page.find("\n.SH EXAMPLES\n");
  ASSERT_NE(examples, std::string::npos);
  std::istringstream lines(page.substr(examples, page.find("\n.SH ", examples + 1) - examples));
  std::string script = "set -e\nexport PATH='" + std::string(TIFFNORM_BINARY_DIR) + "':\"$PATH\"\n";
  int commands = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".B tiffnorm\\-batch ", 0) != 0) continue;
    script += testenv::ReplaceAll(line.substr(3), "\\-", "-") + "\n";
    ++commands;
  }
  EXPECT_EQ(commands, 4);
  BatchFolder folder;
  std::filesystem::create_directory(folder.File("inbox"));
  folder.AddDocument("../inbox/a.tif");
  folder.AddDocument("../inbox/b.tif", 2);
  fixture::WriteFileBytes(folder.File("examples.sh"), script);
  const testenv::RunResult run = testenv::RunProgram({"examples.sh"}, folder.path(),
                                                     {{"TMPDIR", folder.File("tmp")}}, "/bin/sh");
  EXPECT_EQ(run.exitCode, 0) << script << run.out << run.err;
  EXPECT_NE(run.out.find("\ndone: 2\n"), std::string::npos) << run.out;
  EXPECT_EQ(fixture::CountDirectories(folder.File("out/b.tif")), 2);
}

}  // namespace
