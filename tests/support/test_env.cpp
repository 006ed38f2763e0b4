// Shared test plumbing: private temporary folders, log capture and running the program.
#include "support/test_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "support/tiff_fixture.h"

namespace testenv {
namespace {

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    ::chmod(path.c_str(), 0700);  // a test may have made it read-only
    for (const std::string& name : ListNames(path)) RemoveTree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp");
  if (pattern.back() != '/') pattern += '/';
  pattern += "tiffnorm-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::string> TempDir::List() const { return ListNames(path_); }

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  hadOld_ = old != nullptr;
  if (hadOld_) old_ = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadOld_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

CaptureOutput::CaptureOutput()
    : oldOut_(std::cout.rdbuf(out_.rdbuf())), oldErr_(std::cerr.rdbuf(err_.rdbuf())) {}

CaptureOutput::~CaptureOutput() {
  std::cout.rdbuf(oldOut_);
  std::cerr.rdbuf(oldErr_);
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env, const std::string& program) {
  const std::string executable = program.empty() ? TIFFNORM_EXE : program;
  TempDir capture;
  const std::string outPath = capture.File("stdout");
  const std::string errPath = capture.File("stderr");
  RunResult result;
  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Runs started in the same second would otherwise share the splitter's temporary folder
    // name under /tmp and collide when tests run in parallel.
    ::setenv("TMPDIR", capture.path().c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = fixture::ReadFileBytes(outPath);
  result.err = fixture::ReadFileBytes(errPath);
  return result;
}

RunResult RunIn(const RunFolders& folders, const std::vector<std::string>& args,
                std::map<std::string, std::string> env, const std::string& program) {
  env.insert({"TMPDIR", folders.tmp.path()});
  return RunProgram(args, folders.work.path(), env, program);
}

std::map<std::string, std::string> WithDebianImagingLimits(
    std::map<std::string, std::string> extra) {
  extra.insert({{"MAGICK_WIDTH_LIMIT", "16KP"},
                {"MAGICK_HEIGHT_LIMIT", "16KP"},
                {"MAGICK_AREA_LIMIT", "128MP"},
                {"MAGICK_MEMORY_LIMIT", "256MiB"},
                {"MAGICK_MAP_LIMIT", "512MiB"},
                {"MAGICK_DISK_LIMIT", "1GiB"}});
  return extra;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string MaskNumbersAfter(std::string text, const std::string& label) {
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at)) {
    at += label.size();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.replace(at, end - at, "#");
  }
  return text;
}

std::string SettingsLog(const std::string& input, const std::string& result,
                        const std::string& color, int resolution, int reset, int quality,
                        int upsample, int minResolution) {
  std::ostringstream log;
  log << "sFileInput: " << input << "\n"
      << "sFileResult: " << result << "\n"
      << "Requested Color: " << color << "\n"
      << "Requested Resolution: " << resolution << "\n"
      << "Reset Resolution: " << reset << "\n"
      << "Jpeg Quality: " << quality << "\n"
      << "Color Upsample: " << upsample << "\n"
      << "mindxResolution: " << minResolution << "\n";
  return log.str();
}

std::string CorpusDir() { return TIFFNORM_CORPUS_DIR; }

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const std::string& name : ListNames(CorpusDir())) {
    if (name.size() > 3 && name.substr(name.size() - 3) != ".md") files.push_back(name);
  }
  return files;
}

}  // namespace testenv
