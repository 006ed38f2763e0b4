// Installing, packaging and the demo: `cmake --install` lays out the executable, its imaging
// module and the manual page, `cpack` builds a Debian package that declares its runtime packages,
// and the demo's tools make a sample that the program converts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docs/shell_run.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

const std::string kBinaryDir = TIFFNORM_BINARY_DIR;
const std::string kVersion = TIFFNORM_VERSION;

// Where the imaging module is installed, relative to the prefix: "lib/.../tiffnorm/<file>".
std::string InstalledModule() {
  return (std::filesystem::path("bin") / TIFFNORM_IMAGING_MODULE_DIR / TIFFNORM_IMAGING_MODULE_FILE)
      .lexically_normal()
      .string();
}

TEST(Packaging, InstallPutsTheProgramAndTheManualPageUnderThePrefix) {
  testenv::TempDir dir;
  const docs::ShellResult install = docs::RunShell(
      "'" TIFFNORM_CMAKE "' --install '" + kBinaryDir + "' --prefix '" + dir.path() + "/usr'",
      dir.path());
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string page = fixture::ReadFileBytes(dir.File("usr/share/man/man1/tiffnorm.1"));
  EXPECT_NE(page.find("\"tiffnorm " + kVersion + "\""), std::string::npos);

  // `man tiffnorm` finds the installed page under the prefix.
  if (docs::HaveProgram("man")) {
    const docs::ShellResult man = docs::RunShell(
        "MANWIDTH=80 man -M '" + dir.path() + "/usr/share/man' tiffnorm", dir.path());
    EXPECT_EQ(man.status, 0) << man.output;
    EXPECT_NE(man.output.find("tiffnorm " + kVersion), std::string::npos) << man.output;
  }

  // The installed program runs from its new place and finds its imaging module there.
  const docs::ShellResult run = docs::RunShell("'" + dir.path() + "/usr/bin/tiffnorm'", dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Missing arguments... \n");
  EXPECT_TRUE(fixture::FileExists(dir.File("usr/" + InstalledModule())));
  ASSERT_TRUE(fixture::WriteTiff(dir.File("in.tif"), {fixture::BilevelPage(40, 30, 200)}));
  const docs::ShellResult convert =
      docs::RunShell("'" + dir.path() + "/usr/bin/tiffnorm' in.tif out.tif x y 0 300", dir.path());
  EXPECT_EQ(convert.status, 0) << convert.output;
  EXPECT_NE(convert.output.find("\nResult: Resolution 60x45, Density 300x300, "), std::string::npos)
      << convert.output;

  // The installed batch runner finds the installed program beside it, and its manual page is
  // there too.
  EXPECT_TRUE(fixture::FileExists(dir.File("usr/share/man/man1/tiffnorm-batch.1")));
  const docs::ShellResult batch =
      docs::RunShell("mkdir docs && cp in.tif docs/\n'" + dir.path() +
                         "/usr/bin/tiffnorm-batch' plan docs results x y 0 300 > m.tsv\n'" +
                         dir.path() + "/usr/bin/tiffnorm-batch' run m.tsv",
                     dir.path());
  EXPECT_EQ(batch.status, 0) << batch.output;
  EXPECT_EQ(fixture::CountDirectories(dir.File("results/in.tif")), 1);

  // The Slurm job script is installed with the examples, runnable, and where it finds no
  // tiffnorm-batch it says how to mend that before it submits anything.
  const std::string script = dir.File("usr/share/doc/tiffnorm/examples/slurm/tiffnorm-array.sh");
  EXPECT_EQ(::access(script.c_str(), X_OK), 0) << script;
  const docs::ShellResult lost =
      docs::RunShell("PATH=/usr/bin:/bin '" + script + "' m.tsv", dir.path());
  EXPECT_EQ(lost.status, 2) << lost.output;
  EXPECT_EQ(lost.output,
            "tiffnorm-array.sh: cannot find tiffnorm-batch: install tiffnorm (the .deb or cmake "
            "--install), run `make demo` in the source folder this script is in, or set "
            "TIFFNORM_BATCH to its path\n");
}

TEST(Packaging, DebianPackageDeclaresItsRuntimePackages) {
  if (!docs::HaveProgram("dpkg-deb")) GTEST_SKIP() << "not a Debian system";
  testenv::TempDir dir;
  const docs::ShellResult pack =
      docs::RunShell("'" TIFFNORM_CPACK "' --config '" + kBinaryDir + "/CPackConfig.cmake' -B '" +
                         dir.path() + "/pkg'",
                     dir.path());
  ASSERT_EQ(pack.status, 0) << pack.output;

  const docs::ShellResult fields =
      docs::RunShell("deb=$(ls pkg/tiffnorm_" + kVersion +
                         "_*.deb)\n"
                         "dpkg-deb -f \"$deb\" Package Version Depends\n"
                         "dpkg-deb -c \"$deb\" | awk '{print $6}' | grep -x -e ./usr/bin/tiffnorm "
                         "-e ./usr/bin/tiffnorm-batch -e ./usr/" +
                         InstalledModule() +
                         " -e ./usr/share/man/man1/tiffnorm.1"
                         " -e ./usr/share/doc/tiffnorm/examples/slurm/tiffnorm-array.sh"
                         " -e ./usr/share/man/man1/tiffnorm-batch.1\n",
                     dir.path());
  ASSERT_EQ(fields.status, 0) << fields.output;
  EXPECT_NE(fields.output.find("Package: tiffnorm\nVersion: " + kVersion + "\nDepends: "),
            std::string::npos)
      << fields.output;
  for (const char* runtime :
       {"libmagick++-", "libmagickcore-", "libtiff", "libxxhash0", "libc6", "libstdc++6"}) {
    EXPECT_NE(fields.output.find(runtime), std::string::npos) << runtime << "\n" << fields.output;
  }
  for (const std::string& file : std::vector<std::string>{
           "./usr/bin/tiffnorm", "./usr/bin/tiffnorm-batch", "./usr/" + InstalledModule(),
           "./usr/share/man/man1/tiffnorm.1", "./usr/share/man/man1/tiffnorm-batch.1",
           "./usr/share/doc/tiffnorm/examples/slurm/tiffnorm-array.sh"}) {
    EXPECT_NE(fields.output.find("\n" + file + "\n"), std::string::npos) << file << fields.output;
  }

  // apt resolves the declared packages against this machine's, without installing anything;
  // a build against an ImageMagick of a private prefix declares packages of another release.
  if (docs::HaveProgram("apt-get")) {
    const docs::ShellResult unknown = docs::RunShell(
        "for p in $(dpkg-deb -f pkg/*.deb Depends | tr -d ','); do\n"
        "  apt-cache show \"$p\" > /dev/null 2>&1 || echo \"$p\"\n"
        "done\n",
        dir.path());
    if (!unknown.output.empty()) {
      GTEST_SKIP() << "packages not in this system's archive (ImageMagick from a private "
                      "prefix), so apt cannot resolve them here:\n"
                   << unknown.output;
    }
    const docs::ShellResult apt = docs::RunShell(
        "apt-get install --simulate --no-install-recommends ./pkg/*.deb", dir.path());
    EXPECT_EQ(apt.status, 0) << apt.output;
    EXPECT_NE(apt.output.find("Inst tiffnorm (" + kVersion), std::string::npos) << apt.output;
  }
}

// The first ```text block of doc/results.md: the log of the demo's conversion.
std::string DocumentedDemoLog() {
  const std::string readme = fixture::ReadFileBytes(TIFFNORM_SOURCE_DIR "/doc/results.md");
  const size_t start = readme.find("\n```text\n");
  if (start == std::string::npos) return "";
  const size_t body = start + 9;
  return readme.substr(body, readme.find("\n```\n", body) + 1 - body);
}

// The numbers after "Filesize: ", which change with the libraries' versions, as "N".
std::string MaskFileSizes(std::string log) {
  const std::string label = "Filesize: ";
  for (size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1)) {
    const size_t digits = at + label.size();
    log.replace(digits, log.find('\n', digits) - digits, "N");
  }
  return log;
}

// The steps of `make demo`, with its paths: the sample, its summary, the conversion, the
// result's summary. The log is the one doc/results.md shows.
TEST(Demo, ConvertsTheSampleToThreeGroup4PagesAt300Dpi) {
  testenv::TempDir dir;
  const std::string samples = kBinaryDir + "/samples/";
  const docs::ShellResult demo =
      docs::RunShell("set -e\nmkdir -p build/demo\n'" + samples +
                         "make_sample' build/demo/sample.tif\n'" + samples +
                         "tiff_summary' build/demo/sample.tif\n'" TIFFNORM_EXE
                         "' build/demo/sample.tif build/demo/result.tif x x 0 300 > result.log\n'" +
                         samples + "tiff_summary' build/demo/result.tif\n",
                     dir.path());
  const std::string log = fixture::ReadFileBytes(dir.File("result.log"));
  ASSERT_EQ(demo.status, 0) << demo.output << log;
  EXPECT_EQ(MaskFileSizes(log), MaskFileSizes(DocumentedDemoLog()));

  const std::string samplePage =
      "1166x1654 pixels, 1 bit x 1 sample, min-is-white, CCITT Group 4, 200x200 dpi\n";
  EXPECT_EQ(demo.output.find("build/demo/sample.tif: 3 pages, "), 0u) << demo.output;
  const size_t result = demo.output.find("build/demo/result.tif: 3 pages, ");
  ASSERT_NE(result, std::string::npos) << demo.output;
  const std::string before = demo.output.substr(0, result), after = demo.output.substr(result);
  for (const char* number : {"1", "2", "3"}) {
    const std::string page = std::string("  page ") + number + ": ";
    EXPECT_NE(before.find(page + samplePage), std::string::npos) << before;
    const size_t line = after.find(page + "1749x2481 pixels, 1 bit x 1 sample, ");
    ASSERT_NE(line, std::string::npos) << after;
    const std::string text = after.substr(line, after.find('\n', line) - line);
    EXPECT_NE(text.find(", CCITT Group 4, 300x300 dpi"), std::string::npos) << text;
  }
}

}  // namespace
