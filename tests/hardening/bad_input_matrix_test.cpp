// Every real-world corpus file and every hostile input made in code, run through the program
// in each mode: it must end normally, report no sanitizer finding, succeed only with a complete
// result, give a reason in its log when it fails, leave the input as it was and leave no
// temporary file or folder anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/hostile_tiff.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

enum class Mode { kBilevel, kColour, kSplit, kSplitterFirst };

enum class Kind {
  kCorpus,            // a corpus file, copied into the input folder under its own name
  kBytes,             // a hostile file made in code
  kFolderAsInput,     // the input path names a folder
  kMissingInput,      // the input is not there
  kDanglingLink,      // the input is a link whose file has gone
  kNoResultFolder,    // the result's folder does not exist
  kReadOnlyFolder,    // the result's folder cannot be written (not for root)
  kUnwritableFolder,  // the result's folder cannot be written by anyone, root included
};

struct MatrixInput {
  std::string name;  // the input's file name, and the test's name
  Kind kind;
  std::string bytes;  // kBytes only
};

// Keeps libtiff silent while the test reads inputs and results itself: its messages about a
// hostile file are expected and belong to no run.
class QuietTiff {
 public:
  QuietTiff() : error_(TIFFSetErrorHandler(nullptr)), warning_(TIFFSetWarningHandler(nullptr)) {}
  ~QuietTiff() {
    TIFFSetErrorHandler(error_);
    TIFFSetWarningHandler(warning_);
  }
  QuietTiff(const QuietTiff&) = delete;
  QuietTiff& operator=(const QuietTiff&) = delete;

 private:
  TIFFErrorHandler error_;
  TIFFErrorHandler warning_;
};

// A small well-formed page that every conversion mode must convert: 200 dpi, not 300.
std::string ConvertiblePage() { return hostile::BuildTiff({hostile::GreyRawPage(24, 16)}); }

std::vector<MatrixInput> MatrixInputs() {
  std::vector<MatrixInput> inputs;
  for (const std::string& name : testenv::CorpusFiles())
    inputs.push_back({name, Kind::kCorpus, ""});
  for (const hostile::HostileCase& hostileCase : hostile::HostileCases()) {
    inputs.push_back({hostileCase.name + ".tif", Kind::kBytes, hostileCase.bytes});
  }
  inputs.push_back({"folder.tif", Kind::kFolderAsInput, ""});
  inputs.push_back({"missing.tif", Kind::kMissingInput, ""});
  inputs.push_back({"dangling-link.tif", Kind::kDanglingLink, ""});
  inputs.push_back({"no-result-folder.tif", Kind::kNoResultFolder, ConvertiblePage()});
  inputs.push_back({"read-only-result-folder.tif", Kind::kReadOnlyFolder, ConvertiblePage()});
  inputs.push_back({"unwritable-result-folder.tif", Kind::kUnwritableFolder, ConvertiblePage()});
  return inputs;
}

const std::vector<MatrixInput>& Inputs() {
  static const std::vector<MatrixInput> inputs = MatrixInputs();
  return inputs;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsTiffName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  return EndsWith(name, ".tif") || EndsWith(name, ".tiff");
}

// The pages a complete result must hold: what libtiff reads of a TIFF input, one for any other
// image; 0 (no run may succeed) when the input is not a readable file.
int ExpectedPages(const MatrixInput& input, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  if (!IsTiffName(input.name)) return 1;
  QuietTiff quiet;
  return fixture::CountDirectories(path);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

size_t CountLinesStartingWith(const std::string& text, const std::string& start) {
  size_t count = 0;
  for (const std::string& line : Lines(text)) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

// True when the log holds a line that gives a failure's reason: an error of libtiff or of the
// conversion, or one of the program's own failure lines. The splitter's failure line has no
// line end, so a label counts anywhere in a line.
bool HasReasonLine(const std::string& log) {
  static const char* const kReasons[] = {
      "Error in module ",
      "Caught exception: ",
      "Input and result are the same file, nothing was done: ",
      "Could not copy the file to the result path: ",
      "The page could not be appended to the result file: ",
      "The page file would be the input, the split stopped: ",
      "The input is a folder, not a file, nothing was done: ",
      "The imaging library could not be loaded: ",
      "Could not create the temporary folder :",
      "Could not load the dynamic library Plexar.dll",
      "Could not locate the function.Found issue with Orvel ",
      "Orvel Splitting failed with error :",
  };
  for (const std::string& line : Lines(log)) {
    for (const char* reason : kReasons) {
      if (line.find(reason) != std::string::npos) return true;
    }
  }
  return false;
}

std::vector<std::string> Arguments(Mode mode, const std::string& in, const std::string& out) {
  switch (mode) {
    case Mode::kBilevel:
      return {in, out, "x", "x", "0", "300"};
    case Mode::kColour:
      return {in, out, "x", "x", "2", "300"};
    case Mode::kSplit:
      return {in, out, "split_tiff"};
    case Mode::kSplitterFirst:
      break;
  }
  return {in, out, "x", "x", "0", "300", "0", "50", "0", "96", "0", "1"};
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kBilevel:
      return "Colour0";
    case Mode::kColour:
      return "Colour2";
    case Mode::kSplit:
      return "Split";
    case Mode::kSplitterFirst:
      break;
  }
  return "SplitterFirst";
}

// The result files a run may leave: the result path itself, and in page splitting mode the
// page files made from its pattern.
bool IsResultName(const std::string& name, Mode mode) {
  if (mode != Mode::kSplit) return name == "out.tif";
  if (name == "page-%d.tif") return true;
  const std::string prefix = "page-", suffix = ".tif";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      !EndsWith(name, suffix)) {
    return false;
  }
  const std::string number =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

int PagesIn(const std::string& path) {
  QuietTiff quiet;
  return fixture::FileExists(path) ? fixture::CountDirectories(path) : 0;
}

// A run that succeeded must have written every page: the result (or, in page splitting mode,
// one file per page, or the copied input at the pattern's own name) opens with libtiff and
// holds the expected number of pages.
void ExpectComplete(Mode mode, const std::string& resultFolder, int expectedPages) {
  ASSERT_GT(expectedPages, 0) << "a run over an unreadable input succeeded";
  if (mode != Mode::kSplit) {
    EXPECT_EQ(PagesIn(resultFolder + "/out.tif"), expectedPages);
    return;
  }
  const std::string pattern = resultFolder + "/page-%d.tif";
  if (fixture::FileExists(pattern)) {
    EXPECT_EQ(PagesIn(pattern), expectedPages) << "the input copied at the pattern's name";
    return;
  }
  for (int page = 0; page < expectedPages; ++page) {
    EXPECT_EQ(PagesIn(resultFolder + "/page-" + std::to_string(page) + ".tif"), 1)
        << "page file " << page;
  }
}

class BadInputMatrix : public testing::TestWithParam<std::tuple<size_t, Mode>> {};

TEST_P(BadInputMatrix, EndsCleanly) {
  const MatrixInput& input = Inputs()[std::get<0>(GetParam())];
  const Mode mode = std::get<1>(GetParam());
  if (input.kind == Kind::kReadOnlyFolder && ::geteuid() == 0) {
    GTEST_SKIP() << "root writes into a read-only folder; the unwritable-folder case covers it";
  }

  testenv::TempDir inputFolder, resultFolder, tmp;
  const std::string in = inputFolder.File(input.name);
  std::string outFolder = resultFolder.path();
  switch (input.kind) {
    case Kind::kCorpus:
      ASSERT_TRUE(fixture::WriteFileBytes(
          in, fixture::ReadFileBytes(testenv::CorpusDir() + "/" + input.name)));
      break;
    case Kind::kFolderAsInput:
      ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
      break;
    case Kind::kMissingInput:
      break;
    case Kind::kDanglingLink:
      ASSERT_EQ(::symlink(inputFolder.File("gone.tif").c_str(), in.c_str()), 0);
      break;
    case Kind::kNoResultFolder:
      outFolder = resultFolder.File("missing");
      ASSERT_TRUE(fixture::WriteFileBytes(in, input.bytes));
      break;
    case Kind::kReadOnlyFolder:
      ASSERT_EQ(::chmod(outFolder.c_str(), 0500), 0);
      ASSERT_TRUE(fixture::WriteFileBytes(in, input.bytes));
      break;
    case Kind::kUnwritableFolder:
      outFolder = "/proc/self";  // no one creates files there, whatever their rights
      ASSERT_TRUE(fixture::WriteFileBytes(in, input.bytes));
      break;
    case Kind::kBytes:
      ASSERT_TRUE(fixture::WriteFileBytes(in, input.bytes));
      break;
  }
  const std::string out = outFolder + (mode == Mode::kSplit ? "/page-%d.tif" : "/out.tif");
  const std::string before = fixture::ReadFileBytes(in);
  const std::vector<std::string> inputFolderBefore = inputFolder.List();
  const int expectedPages = ExpectedPages(input, in);

  const testenv::RunResult run =
      testenv::RunProgram(Arguments(mode, in, out), inputFolder.path(),
                          testenv::WithDebianImagingLimits(
                              {{"TMPDIR", tmp.path()}, {"LD_LIBRARY_PATH", PLEXAR_DOUBLE_DIR}}));

  ASSERT_NE(run.exitCode, -1) << "the program did not end normally\n" << run.err;
  // Standard error carries only the raw copy's two messages; a sanitizer report fails here.
  for (const std::string& line : Lines(run.err)) {
    EXPECT_TRUE(line == "tiffsplit: strip byte counts are missing" ||
                line == "tiffsplit: tile byte counts are missing")
        << "standard error: " << line;
  }
  EXPECT_EQ(run.out.rfind("sFileInput: " + in + "\n", 0), 0u) << run.out;
  if (run.exitCode == 0) ExpectComplete(mode, outFolder, expectedPages);
  // A run that fails says why in its log, whatever the failure.
  if (run.exitCode != 0) {
    EXPECT_TRUE(HasReasonLine(run.out)) << "no reason given\n" << run.out;
  }
  // A failed run leaves nothing at the result path (in page splitting mode, at the pattern's
  // own name), whatever it had written or copied.
  if (run.exitCode != 0) {
    EXPECT_FALSE(fixture::FileExists(mode == Mode::kSplit ? outFolder + "/page-%d.tif" : out))
        << "a failed run left a result";
  }

  EXPECT_EQ(fixture::ReadFileBytes(in), before) << "the input changed";
  EXPECT_EQ(inputFolder.List(), inputFolderBefore) << "files appeared beside the input";
  EXPECT_EQ(tmp.List(), std::vector<std::string>{}) << "left in the temporary-files directory";
  if (outFolder == resultFolder.path()) {
    for (const std::string& name : resultFolder.List()) {
      EXPECT_TRUE(IsResultName(name, mode)) << "left beside the result: " << name;
    }
  }

  // A page beyond the imaging library's resource limits ends the conversion with one clear
  // line and a failure, never a crash or a hang.
  if (input.name == "huge-30000x30000.tif" && mode != Mode::kSplit) {
    EXPECT_NE(run.exitCode, 0);
    if (mode != Mode::kSplitterFirst) {
      EXPECT_EQ(CountLinesStartingWith(run.out, "Caught exception: "), 1u) << run.out;
    }
  }
}

std::string CaseName(const testing::TestParamInfo<std::tuple<size_t, Mode>>& info) {
  std::string name = Inputs()[std::get<0>(info.param)].name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name + "_" + ModeName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(AllInputs, BadInputMatrix,
                         testing::Combine(testing::Range<size_t>(0, Inputs().size()),
                                          testing::Values(Mode::kBilevel, Mode::kColour,
                                                          Mode::kSplit, Mode::kSplitterFirst)),
                         CaseName);

}  // namespace
