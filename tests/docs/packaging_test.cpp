// Installing, packaging and the demo: `cmake --install` lays out the executable and the manual
// page, `cpack` builds a Debian package that declares its runtime packages, and the demo's
// tools make a sample that the program converts.
#include <gtest/gtest.h>

#include <string>

#include "docs/shell_run.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

const std::string kBinaryDir = TIFFNORM_BINARY_DIR;
const std::string kVersion = TIFFNORM_VERSION;

TEST(Packaging, InstallPutsTheExecutableAndTheManualPageUnderThePrefix) {
  testenv::TempDir dir;
  const docs::ShellResult install = docs::RunShell(
      "'" TIFFNORM_CMAKE "' --install '" + kBinaryDir + "' --prefix '" + dir.path() + "/usr'",
      dir.path());
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string page = fixture::ReadFileBytes(dir.File("usr/share/man/man1/tiffnorm.1"));
  EXPECT_NE(page.find("\"tiffnorm " + kVersion + "\""), std::string::npos);

  // The installed program runs from its new place.
  const docs::ShellResult run = docs::RunShell("'" + dir.path() + "/usr/bin/tiffnorm'", dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Missing arguments... \n");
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
                         "-e ./usr/share/man/man1/tiffnorm.1\n",
                     dir.path());
  ASSERT_EQ(fields.status, 0) << fields.output;
  EXPECT_NE(fields.output.find("Package: tiffnorm\nVersion: " + kVersion + "\nDepends: "),
            std::string::npos)
      << fields.output;
  for (const char* runtime : {"libmagick++-", "libmagickcore-", "libtiff", "libc6", "libstdc++6"}) {
    EXPECT_NE(fields.output.find(runtime), std::string::npos) << runtime << "\n" << fields.output;
  }
  EXPECT_NE(fields.output.find("\n./usr/bin/tiffnorm\n./usr/share/man/man1/tiffnorm.1\n"),
            std::string::npos)
      << fields.output;

  // apt resolves the declared packages against this machine's, without installing anything.
  if (docs::HaveProgram("apt-get")) {
    const docs::ShellResult apt = docs::RunShell(
        "apt-get install --simulate --no-install-recommends ./pkg/*.deb", dir.path());
    EXPECT_EQ(apt.status, 0) << apt.output;
    EXPECT_NE(apt.output.find("Inst tiffnorm (" + kVersion), std::string::npos) << apt.output;
  }
}

TEST(Demo, SampleConvertsToThreeGroup4PagesAt300Dpi) {
  testenv::TempDir dir;
  const docs::ShellResult demo =
      docs::RunShell("set -e\n'" + kBinaryDir + "/samples/make_sample' sample.tif\n'" + kBinaryDir +
                         "/samples/tiff_summary' sample.tif\n'" TIFFNORM_EXE
                         "' sample.tif result.tif x x 0 300 > result.log\n'" +
                         kBinaryDir + "/samples/tiff_summary' result.tif\n",
                     dir.path());
  ASSERT_EQ(demo.status, 0) << demo.output << fixture::ReadFileBytes(dir.File("result.log"));
  const std::string samplePage =
      "1166x1654 pixels, 1 bit x 1 sample, min-is-white, CCITT Group 4, 200x200 dpi\n";
  const std::string resultPage = "1749x2481 pixels, 1 bit x 1 sample, ";
  std::string expected = "sample.tif: 3 pages, ";
  EXPECT_EQ(demo.output.find(expected), 0u) << demo.output;
  for (const char* number : {"1", "2", "3"}) {
    EXPECT_NE(demo.output.find(std::string("  page ") + number + ": " + samplePage),
              std::string::npos)
        << demo.output;
  }
  const size_t result = demo.output.find("result.tif: 3 pages, ");
  ASSERT_NE(result, std::string::npos) << demo.output;
  const std::string summary = demo.output.substr(result);
  for (const char* number : {"1", "2", "3"}) {
    const size_t line = summary.find(std::string("  page ") + number + ": " + resultPage);
    ASSERT_NE(line, std::string::npos) << summary;
    const std::string rest = summary.substr(line, summary.find('\n', line) - line);
    EXPECT_NE(rest.find(", CCITT Group 4, 300x300 dpi"), std::string::npos) << rest;
  }
}

}  // namespace
