// Finding and removing what runs that are gone left behind.
#include "batch/leftovers.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "batch/document_lock.h"
#include "platform/file_ops.h"
#include "platform/folder_listing.h"
#include "platform/temp_files.h"

namespace {

const char kRunRecord[] = "run";

// Reads "<name>.tmp.HOST.PID" or "<name>.stale.HOST.PID" (a host name may hold dots).
bool ParseOwnName(const std::string& name, Leftover* leftover) {
  for (const char* mark : {".tmp.", ".stale."}) {
    const size_t at = name.find(mark);
    if (at == std::string::npos) continue;
    const std::string owner = name.substr(at + std::char_traits<char>::length(mark));
    const size_t dot = owner.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == owner.size() ||
        owner.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
      return false;
    }
    leftover->sHost = owner.substr(0, dot);
    leftover->nPid = std::strtoll(owner.c_str() + dot + 1, nullptr, 10);
    return leftover->nPid > 0;
  }
  return false;
}

bool ProcessIsGone(const Leftover& leftover) {
  return leftover.sHost == HostName() && ::kill(static_cast<pid_t>(leftover.nPid), 0) != 0 &&
         errno == ESRCH;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::vector<Leftover> ListLeftovers(const std::string& stateFolder) {
  std::vector<FolderEntry> entries;
  std::vector<Leftover> leftovers;
  ListFolder(stateFolder, entries);
  for (const FolderEntry& entry : entries) {
    Leftover leftover;
    if (entry.bDirectory || !ParseOwnName(entry.sName, &leftover)) continue;
    leftover.sPath = stateFolder + "/" + entry.sName;
    leftover.bGone = ProcessIsGone(leftover);
    leftovers.push_back(leftover);
  }
  std::sort(leftovers.begin(), leftovers.end(),
            [](const Leftover& a, const Leftover& b) { return a.sPath < b.sPath; });
  return leftovers;
}

void RemoveLeftoversOfGoneRuns(const std::string& stateFolder) {
  for (const Leftover& leftover : ListLeftovers(stateFolder)) {
    if (!leftover.bGone) continue;
    const std::string name = FileName(leftover.sPath);
    if (name.rfind(std::string(kRunRecord) + ".tmp.", 0) == 0) {
      std::ifstream record(leftover.sPath);
      std::string folder;
      // Only a folder of the name a run gives it, so that a damaged record removes nothing else.
      if (std::getline(record, folder) && FileName(folder).rfind("tiffnorm-batch-", 0) == 0) {
        RemoveFolderTree(folder);
      }
    }
    DeleteFile(leftover.sPath);
  }
}

void RemoveStagingFolders(const std::string& result) {
  const size_t slash = result.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : result.substr(0, slash + 1);
  const std::string name = result.substr(slash == std::string::npos ? 0 : slash + 1);
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, entries)) return;
  const std::string prefix = ".tiffnorm-";
  for (const FolderEntry& entry : entries) {
    if (!entry.bDirectory || entry.sName.size() != prefix.size() + 6 ||
        entry.sName.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    const std::string staging = (slash == std::string::npos ? "" : folder) + entry.sName;
    struct stat info {};
    if (::lstat((staging + "/" + name).c_str(), &info) == 0) RemoveFolderTree(staging);
  }
}

RunTempFolder::RunTempFolder(const std::string& stateFolder) {
  if (!CreateUniqueFolder(TempFilesDirectory() + "tiffnorm-batch-", &path_, &error_)) {
    path_.clear();
    return;
  }
  record_ =
      stateFolder + "/" + kRunRecord + ".tmp." + HostName() + "." + std::to_string(::getpid());
  const std::string text = path_ + "\n";
  // Without its record the folder is still removed at the end of this run; only a killed run
  // would leave it.
  if (!WriteFileBytes(record_, text.data(), text.size(), false)) record_.clear();
}

RunTempFolder::~RunTempFolder() {
  if (!path_.empty()) RemoveFolderTree(path_);
  if (!record_.empty()) DeleteFile(record_);
}
