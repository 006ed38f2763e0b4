// Test plumbing for tiffnorm-batch.
#include "batch/batch_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/tiff_fixture.h"

namespace batchtest {

namespace {

std::vector<std::string> FileLines(const std::string& path) {
  std::istringstream text(fixture::ReadFileBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

const char kStandIn[] =
    "#!/bin/sh\n"
    "echo \"$1\" >> \"$BATCH_TEST_DIR/record.txt\"\n"
    "echo $$ >> \"$BATCH_TEST_DIR/pids.txt\"\n"
    "while [ -e \"$BATCH_TEST_DIR/hold\" ]; do sleep 0.02; done\n"
    "exec \"$TIFFNORM\" \"$@\"\n";

}  // namespace

BatchFolder::BatchFolder() {
  for (const char* folder : {"in", "tmp"}) std::filesystem::create_directory(dir_.File(folder));
  fixture::WriteFileBytes(dir_.File("stand-in.sh"), kStandIn);
  ::chmod(dir_.File("stand-in.sh").c_str(), 0755);
}

void BatchFolder::AddDocument(const std::string& name, int pages, uint32_t seed) const {
  const std::string path = dir_.File("in/" + name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::vector<fixture::PageSpec> layouts;
  for (int page = 0; page < pages; ++page) {
    fixture::PageSpec layout = fixture::BilevelPage(48, 64, 200);
    layout.pattern = fixture::Pattern::kText;
    layout.seed = seed + static_cast<uint32_t>(page);
    layouts.push_back(layout);
  }
  fixture::WriteTiff(path, layouts);
}

void BatchFolder::AddCorruptDocument(const std::string& name) const {
  const std::string path = dir_.File("in/" + name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  fixture::WriteFileBytes(path, "this is no picture at all\n");
}

testenv::RunResult BatchFolder::Batch(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env) const {
  std::map<std::string, std::string> all = env;
  all.emplace("TMPDIR", dir_.File("tmp"));
  return testenv::RunProgram(args, dir_.path(), all, TIFFNORM_BATCH_EXE);
}

void BatchFolder::Plan() const {
  const testenv::RunResult plan = Batch({"plan", "in", "out", "x", "x", "0", "300"});
  fixture::WriteFileBytes(dir_.File("manifest.tsv"), plan.out);
  if (plan.exitCode != 0) throw std::runtime_error("plan failed: " + plan.err);
}

std::map<std::string, std::string> BatchFolder::StandInEnv() const {
  return {{"BATCH_TEST_DIR", dir_.path()}, {"TIFFNORM", TIFFNORM_EXE}};
}

std::vector<std::string> BatchFolder::Recorded() const {
  return FileLines(dir_.File("record.txt"));
}

std::vector<pid_t> BatchFolder::StandInPids() const {
  std::vector<pid_t> pids;
  for (const std::string& line : FileLines(dir_.File("pids.txt"))) pids.push_back(std::stoi(line));
  return pids;
}

void BatchFolder::Hold() const { fixture::WriteFileBytes(dir_.File("hold"), ""); }
void BatchFolder::Release() const { ::unlink(dir_.File("hold").c_str()); }

std::vector<std::string> BatchFolder::Leftovers() const {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.File("tmp"))) {
    left.push_back(entry.path().string());
  }
  std::error_code code;
  for (const auto& entry :
       std::filesystem::directory_iterator(dir_.File("manifest.tsv.state"), code)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".lock") != std::string::npos || name.find(".tmp.") != std::string::npos) {
      left.push_back(entry.path().string());
    }
  }
  return left;
}

pid_t StartBatch(const std::vector<std::string>& args, const std::string& folder,
                 const std::map<std::string, std::string>& env, const std::string& outPath) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = ::open("/dev/null", O_RDONLY);
  if (out < 0 || null < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
  ::dup2(null, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv{const_cast<char*>(TIFFNORM_BATCH_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(TIFFNORM_BATCH_EXE, argv.data());
  ::_exit(127);
}

int WaitForBatch(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool WaitForLines(const std::string& path, size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FileLines(path).size() < lines) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string MaskNumberAfter(std::string text, const std::string& label) {
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    const size_t start = at + label.size();
    const size_t end = text.find_first_not_of("0123456789.", start);
    text.replace(start, (end == std::string::npos ? text.size() : end) - start, "N");
  }
  return text;
}

}  // namespace batchtest
