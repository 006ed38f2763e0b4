// Running tiffnorm-batch in tests: a folder with a small tree of documents, the batch in the
// foreground or the background, and a stand-in program that records, waits and then runs
// tiffnorm.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace batchtest {

// A test's folder: in/ for the documents, out/ for the results, tmp/ as the batch's TMPDIR,
// and the stand-in program at stand-in.sh.
class BatchFolder {
 public:
  BatchFolder();
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Writes a small bilevel TIFF of pages pages (200 dpi, so converting to 300 resamples it)
  // at in/<name>, making folders as needed.
  void AddDocument(const std::string& name, int pages = 1, uint32_t seed = 1) const;
  // Writes bytes that are no TIFF at in/<name>.
  void AddCorruptDocument(const std::string& name) const;

  // Runs `tiffnorm-batch ARGS` in this folder and waits for it.
  testenv::RunResult Batch(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) const;
  // Plans in/ into out/ with the settings `x x 0 300` as manifest.tsv, and checks it worked.
  void Plan() const;

  // The stand-in's environment: it appends its input path to record.txt and its process id to
  // pids.txt, waits while the file hold exists, then runs tiffnorm with its arguments.
  std::map<std::string, std::string> StandInEnv() const;
  // The inputs the stand-in was started for, one a line, in order; and their pids.
  std::vector<std::string> Recorded() const;
  std::vector<pid_t> StandInPids() const;
  void Hold() const;
  void Release() const;

  // The entries of tmp/ (the batch's TMPDIR) and the files of the state folder whose names
  // end in .lock or hold ".tmp.": what a run must not leave.
  std::vector<std::string> Leftovers() const;

 private:
  testenv::TempDir dir_;
};

// Starts `tiffnorm-batch ARGS` in folder without waiting; its standard output and standard
// error go to outPath. Returns its pid.
pid_t StartBatch(const std::vector<std::string>& args, const std::string& folder,
                 const std::map<std::string, std::string>& env, const std::string& outPath);
// Waits for it: its exit status, or 128 + the signal that ended it.
int WaitForBatch(pid_t pid);
// Waits up to 30 seconds until the file holds at least lines lines; false on time-out.
bool WaitForLines(const std::string& path, size_t lines);

// The text with every run of digits (and one decimal point in it) after label replaced by "N".
std::string MaskNumberAfter(std::string text, const std::string& label);

}  // namespace batchtest
