// Runs a shell script in a folder and keeps its combined output, for the tests that check the
// documentation's commands and the packaging.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tiff_fixture.h"

namespace docs {

struct ShellResult {
  int status = -1;  // the exit status, or -1 when the shell did not exit normally
  std::string output;
};

// Writes script to dir/.script.sh and runs it with bash in dir, standard output and standard
// error together in dir/.script.out.
inline ShellResult RunShell(const std::string& script, const std::string& dir) {
  const std::string scriptPath = dir + "/.script.sh", outputPath = dir + "/.script.out";
  std::ofstream(scriptPath) << "cd '" << dir << "'\n" << script << "\n";
  const std::string command = "bash '" + scriptPath + "' > '" + outputPath + "' 2>&1 < /dev/null";
  const int raw = std::system(command.c_str());
  ShellResult result;
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  result.output = fixture::ReadFileBytes(outputPath);
  return result;
}

// The folder of the file at path.
inline std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// True when a program of that name is on the PATH.
inline bool HaveProgram(const std::string& name) {
  return std::system(("command -v '" + name + "' > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace docs
