// The manual page: it renders without warnings, has the sections a reader looks for, and the
// installed copy carries the project's version.
#include <gtest/gtest.h>

#include <string>

#include "docs/shell_run.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

const std::string kSourcePage = std::string(TIFFNORM_SOURCE_DIR) + "/doc/tiffnorm.1";
const std::string kBuiltPage = std::string(TIFFNORM_BINARY_DIR) + "/doc/tiffnorm.1";

TEST(ManualPage, RendersWithoutWarnings) {
  if (!docs::HaveProgram("groff")) GTEST_SKIP() << "groff is not installed (make deps adds it)";
  testenv::TempDir dir;
  for (const std::string& page : {kSourcePage, kBuiltPage}) {
    // -ww enables every warning; -z discards the rendering, so any output is a complaint.
    const docs::ShellResult run =
        docs::RunShell("groff -man -ww -z -Tutf8 '" + page + "'", dir.path());
    EXPECT_EQ(run.status, 0) << page;
    EXPECT_EQ(run.output, "") << page;
  }
}

// What the README tells a reader to type in the source tree, where man-db is installed.
TEST(ManualPage, ManRendersTheSourcePage) {
  if (!docs::HaveProgram("man")) GTEST_SKIP() << "man-db is not installed";
  testenv::TempDir dir;
  const docs::ShellResult run = docs::RunShell(
      "MANWIDTH=80 man -l '" + kSourcePage + "' 2> warnings > page.txt\ncat warnings", dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(fixture::ReadFileBytes(dir.File("page.txt")).find("EXIT STATUS"), std::string::npos);
}

TEST(ManualPage, HasTheReferenceSections) {
  const std::string text = fixture::ReadFileBytes(kSourcePage);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "ARGUMENTS", "EXIT STATUS",
                              "FILES", "ENVIRONMENT", "EXAMPLES"}) {
    EXPECT_NE(text.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  for (const char* variable : {"TMPDIR", "LD_LIBRARY_PATH"}) {
    EXPECT_NE(text.find(std::string(".B ") + variable + "\n"), std::string::npos) << variable;
  }
}

TEST(ManualPage, InstalledCopyCarriesTheProjectVersion) {
  const std::string source = fixture::ReadFileBytes(kSourcePage);
  const std::string built = fixture::ReadFileBytes(kBuiltPage);
  const std::string version = std::string("\"tiffnorm ") + TIFFNORM_VERSION + "\"";
  EXPECT_EQ(source.find(version), std::string::npos);
  ASSERT_NE(built.find(".TH TIFFNORM 1 "), std::string::npos);
  const std::string heading = built.substr(built.find(".TH TIFFNORM 1 "));
  EXPECT_NE(heading.substr(0, heading.find('\n')).find(version), std::string::npos) << heading;
  // Apart from the version, the installed page is the source page.
  EXPECT_EQ(testenv::ReplaceAll(built, version, "\"tiffnorm\""), source);
}

}  // namespace
