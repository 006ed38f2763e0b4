// Every shell example of the README and of doc/*.md (their ```sh blocks) and of the manual
// page's EXAMPLES runs
// as shown, in a folder holding the files the examples name, and does what the text says.
#include <Magick++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "docs/shell_run.h"
#include "imaging/imaging_setup.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

// The bodies of the fenced blocks of the given language in a Markdown text.
std::vector<std::string> FencedBlocks(const std::string& markdown, const std::string& language) {
  std::vector<std::string> blocks;
  std::istringstream lines(markdown);
  std::string line, block;
  bool inside = false, wanted = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inside && wanted) blocks.push_back(block);
      wanted = !inside && line == "```" + language;
      inside = !inside;
      block.clear();
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
}

// The command lines of the manual page's EXAMPLES section, unescaped.
std::vector<std::string> ManualPageExamples(const std::string& page) {
  std::vector<std::string> commands;
  const size_t start = page.find("\n.SH EXAMPLES\n");
  const size_t end = page.find("\n.SH ", start + 1);
  std::istringstream lines(page.substr(start, end - start));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(".B tiffnorm ", 0) == 0) {
      commands.push_back(testenv::ReplaceAll(line.substr(3), "\\-", "-"));
    }
  }
  return commands;
}

// The files the examples name: a three-page bilevel scan at 200 dpi, a colour photograph, an
// inbox of scans, a page wider than ImageMagick's default width limit, and the test double of
// the external splitter in $HOME/plexar.
void MakeExampleFiles(const std::string& dir) {
  std::vector<fixture::PageSpec> scan;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    fixture::PageSpec page = fixture::BilevelPage(120, 160, 200);
    page.pattern = fixture::Pattern::kText;
    page.seed = seed;
    scan.push_back(page);
  }
  ASSERT_TRUE(fixture::WriteTiff(dir + "/scan.tif", scan));

  InitializeImaging(nullptr);
  Magick::Image photo(Magick::Geometry(64, 48), Magick::Color("orange"));
  photo.resolutionUnits(Magick::PixelsPerInchResolution);
  photo.density("150x150");
  photo.magick("JPEG");
  photo.write(dir + "/photo.jpg");

  std::filesystem::create_directory(dir + "/inbox");
  for (const char* name : {"a.tif", "b.tif", "c.tif"}) {
    ASSERT_TRUE(fixture::WriteTiff(dir + "/inbox/" + name, {scan[name[0] - 'a']}));
  }
  ASSERT_TRUE(fixture::WriteTiff(dir + "/wide.tif",
                                 {fixture::BilevelPage(20000, 8, 300, COMPRESSION_NONE)}));

  std::filesystem::create_directories(dir + "/home/plexar");
  std::filesystem::copy_file(std::string(PLEXAR_DOUBLE_DIR) + "/Plexar.dll",
                             dir + "/home/plexar/Plexar.dll");
}

// Runs one example with the built program first on the PATH, stopping at the first failing
// command.
docs::ShellResult RunExample(const std::string& example, const std::string& dir) {
  const std::string prologue = "set -e -o pipefail\nexport PATH='" + docs::FolderOf(TIFFNORM_EXE) +
                               "':\"$PATH\" HOME='" + dir + "/home' TMPDIR='" + dir + "'\n";
  return docs::RunShell(prologue + example, dir);
}

// What an example must leave behind, by a text that identifies it: TIFF files (.tif) with at
// least one page or other files, and texts its output holds.
struct Expectation {
  const char* marker;
  std::vector<std::string> files;
  std::vector<std::string> output;
};

const Expectation kExpectations[] = {
    {"split_tiff", {"scan-300.tif", "photo.tif", "page-0.tif", "page-1.tif", "page-2.tif"}, {}},
    {"LD_LIBRARY_PATH", {"scan-300.tif"}, {"Trying to split with Orvel\n"}},
    {"MAGICK_CONFIGURE_PATH",
     {"wide-300.tif"},
     {"\nCaught exception: ", "\nrefused: exit status 1\n"}},
    {"tiffnorm-batch run",
     {"out/a.tif", "out/b.tif", "out/c.tif", "batch.tsv", "batch.tsv.state"},
     {"\nconverted: 3\n", "\ndone: 3\n"}},
};

// The Markdown files whose ```sh blocks are examples: the README and the reference in doc/.
std::vector<std::string> DocumentedExamples() {
  std::vector<std::string> files = {std::string(TIFFNORM_SOURCE_DIR) + "/README.md"};
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TIFFNORM_SOURCE_DIR) + "/doc")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path().string());
  }
  std::vector<std::string> examples;
  for (const std::string& file : files) {
    for (std::string& block : FencedBlocks(fixture::ReadFileBytes(file), "sh")) {
      examples.push_back(std::move(block));
    }
  }
  return examples;
}

TEST(ReadmeExamples, EveryShellExampleRunsAsShown) {
  const std::vector<std::string> examples = DocumentedExamples();
  ASSERT_GE(examples.size(), 4u) << "the runnable examples are ```sh blocks";
  std::vector<bool> met(std::size(kExpectations), false);
  for (const std::string& example : examples) {
    testenv::TempDir dir;
    MakeExampleFiles(dir.path());
    const docs::ShellResult run = RunExample(example, dir.path());
    EXPECT_EQ(run.status, 0) << example << run.output;
    for (size_t i = 0; i < std::size(kExpectations); ++i) {
      const Expectation& expected = kExpectations[i];
      if (example.find(expected.marker) == std::string::npos) continue;
      met[i] = true;
      for (const std::string& file : expected.files) {
        const bool tiff = file.size() > 4 && file.compare(file.size() - 4, 4, ".tif") == 0;
        EXPECT_TRUE(tiff ? fixture::CountDirectories(dir.File(file)) > 0
                         : fixture::FileExists(dir.File(file)))
            << file << "\n"
            << example;
      }
      for (const std::string& text : expected.output) {
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
      }
    }
  }
  for (size_t i = 0; i < met.size(); ++i) EXPECT_TRUE(met[i]) << kExpectations[i].marker;
}

TEST(ReadmeExamples, ManualPageExamplesRunAsShown) {
  const std::string page =
      fixture::ReadFileBytes(std::string(TIFFNORM_SOURCE_DIR) + "/doc/tiffnorm.1");
  const std::vector<std::string> commands = ManualPageExamples(page);
  ASSERT_EQ(commands.size(), 3u);
  testenv::TempDir dir;
  MakeExampleFiles(dir.path());
  for (const std::string& command : commands) {
    const docs::ShellResult run = RunExample(command + " > /dev/null", dir.path());
    EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
  }
  for (const char* file : {"scan-300.tif", "photo.tif", "page-0.tif", "page-2.tif"}) {
    EXPECT_GT(fixture::CountDirectories(dir.File(file)), 0) << file;
  }
}

}  // namespace
