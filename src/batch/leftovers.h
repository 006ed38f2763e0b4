// What runs of a manifest leave while they live, and what of it runs that are gone left behind:
// temporary files in the state folder named after their run's host and process, a run's
// temporary folder under $TMPDIR recorded in the state folder, and the folders in which a
// conversion stages its result beside it.
#pragma once

#include <string>
#include <vector>

// A file of the state folder that a run made and names as its own: "<name>.tmp.HOST.PID" (a
// state or log being written, a run's record) or "<name>.stale.HOST.PID" (a lock being taken
// over).
struct Leftover {
  std::string sPath;
  std::string sHost;
  long long nPid = 0;
  bool bGone = false;  // of this host, and its process no longer exists
};

// The files of the state folder that runs name as theirs, in the order of their names.
std::vector<Leftover> ListLeftovers(const std::string& stateFolder);

// Removes what runs of this host that are gone left in the state folder, and the temporary
// folders their records name. Files of other hosts are left alone: whether their runs live
// cannot be told from here.
void RemoveLeftoversOfGoneRuns(const std::string& stateFolder);

// Removes the folders a conversion of result stages it in (".tiffnorm-" and six characters,
// beside the result, holding a file of the result's name). Only for a caller that holds the
// document's lock: no conversion of the document is running then.
void RemoveStagingFolders(const std::string& result);

// A run's temporary folder, $TMPDIR/tiffnorm-batch-XXXXXX, that holds one folder for each
// document's child, with its record in the state folder (run.tmp.HOST.PID, the folder's path)
// so that a later run can remove it if this one is killed. Both are removed when it goes.
class RunTempFolder {
 public:
  explicit RunTempFolder(const std::string& stateFolder);
  ~RunTempFolder();
  RunTempFolder(const RunTempFolder&) = delete;
  RunTempFolder& operator=(const RunTempFolder&) = delete;

  // The folder, or empty when it could not be made; then error() says why.
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_, record_, error_;
};
