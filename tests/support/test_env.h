// Shared test plumbing: private temporary folders, log capture and running the program.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testenv {

// A private folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;
  // The names of the entries in the folder, sorted, without "." and "..".
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Sets (value given) or unsets (nullptr) an environment variable for its lifetime and puts
// the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool hadOld_ = false;
  std::string old_;
};

// Redirects std::cout and std::cerr into strings for its lifetime.
class CaptureOutput {
 public:
  CaptureOutput();
  ~CaptureOutput();
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

  std::string Stdout() const { return out_.str(); }
  std::string Stderr() const { return err_.str(); }

 private:
  std::ostringstream out_, err_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

struct RunResult {
  int exitCode = -1;  // the process exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the tiffnorm executable (or the one at program, when given) with the arguments (not
// counting the program path) in the working folder cwd (empty: the current one), with extra
// environment variables set. TMPDIR is a private folder of the run unless env names one.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::map<std::string, std::string>& env = {},
                     const std::string& program = "");

// The two private folders of a run of the program: work, its current folder, which holds its
// input, its result and anything else the test makes; tmp, where its TMPDIR points.
struct RunFolders {
  TempDir work;
  TempDir tmp;
};

// RunProgram in folders.work with TMPDIR set to folders.tmp, unless env names another.
RunResult RunIn(const RunFolders& folders, const std::vector<std::string>& args,
                std::map<std::string, std::string> env = {}, const std::string& program = "");

// The resource limits of Debian 12's ImageMagick policy as ImageMagick's environment
// variables, merged into extra. Tests that rely on a page being refused set them: ImageMagick
// 7's own policy has no limits, and the environment can only lower those of a policy.
std::map<std::string, std::string> WithDebianImagingLimits(
    std::map<std::string, std::string> extra = {});

// Replaces every occurrence of from in text with to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// Replaces the run of digits after every occurrence of label with "#".
std::string MaskNumbersAfter(std::string text, const std::string& label);

// The settings log of a conversion-mode run with the given values, as the program writes it.
std::string SettingsLog(const std::string& input, const std::string& result,
                        const std::string& color, int resolution, int reset = 0, int quality = 50,
                        int upsample = 0, int minResolution = 96);

// The directory holding the shared test corpus, and its .tif/.tiff/other files, sorted.
std::string CorpusDir();
std::vector<std::string> CorpusFiles();

}  // namespace testenv
