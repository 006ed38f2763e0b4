// The manual pages of tiffnorm and tiffnorm-batch: they render without warnings, have the
// sections a reader looks for, and the installed copies carry the project's version.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "docs/shell_run.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

const std::string kSourcePage = std::string(TIFFNORM_SOURCE_DIR) + "/doc/tiffnorm.1";
const std::string kBuiltPage = std::string(TIFFNORM_BINARY_DIR) + "/doc/tiffnorm.1";
const std::string kSourceBatchPage = std::string(TIFFNORM_SOURCE_DIR) + "/doc/tiffnorm-batch.1";
const std::string kBuiltBatchPage = std::string(TIFFNORM_BINARY_DIR) + "/doc/tiffnorm-batch.1";

TEST(ManualPage, RendersWithoutWarnings) {
  if (!docs::HaveProgram("groff")) GTEST_SKIP() << "groff is not installed (make deps adds it)";
  testenv::TempDir dir;
  for (const std::string& page : {kSourcePage, kBuiltPage, kSourceBatchPage, kBuiltBatchPage}) {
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

TEST(ManualPage, BatchPageHasTheReferenceSections) {
  const std::string text = fixture::ReadFileBytes(kSourceBatchPage);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "MANIFEST",
                              "OUTCOMES", "EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"}) {
    EXPECT_NE(text.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
}

TEST(ManualPage, InstalledCopyCarriesTheProjectVersion) {
  const std::string version = std::string("\"tiffnorm ") + TIFFNORM_VERSION + "\"";
  for (const auto& [sourcePage, builtPage, title] :
       {std::make_tuple(kSourcePage, kBuiltPage, ".TH TIFFNORM 1 "),
        std::make_tuple(kSourceBatchPage, kBuiltBatchPage, ".TH TIFFNORM-BATCH 1 ")}) {
    const std::string source = fixture::ReadFileBytes(sourcePage);
    const std::string built = fixture::ReadFileBytes(builtPage);
    EXPECT_EQ(source.find(version), std::string::npos);
    ASSERT_NE(built.find(title), std::string::npos) << builtPage;
    const std::string heading = built.substr(built.find(title));
    EXPECT_NE(heading.substr(0, heading.find('\n')).find(version), std::string::npos) << heading;
    // Apart from the version, the installed page is the source page.
    EXPECT_EQ(testenv::ReplaceAll(built, version, "\"tiffnorm\""), source);
  }
}

}  // namespace
