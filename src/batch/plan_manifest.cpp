// Walking a folder tree into manifest lines.
#include "batch/plan_manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "batch/manifest.h"
#include "platform/folder_listing.h"

namespace {

struct Walk {
  std::vector<std::string> files;  // relative to the input folder
  std::string sRealRoot;           // the input folder as the system resolves it, with a "/"
  dev_t skipDevice = 0;            // the result folder, when it lies inside
  ino_t skipInode = 0;
  std::vector<std::string> leftOut;  // links not followed, for the message
  std::string sError;
};

bool SameFolderAs(const struct stat& info, const Walk& walk) {
  return walk.skipInode != 0 && info.st_dev == walk.skipDevice && info.st_ino == walk.skipInode;
}

// A link whose target, resolved, is a regular file inside the input folder.
bool LinksToAFileInside(const std::string& link, const Walk& walk) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(link.c_str(), nullptr),
                                                         &std::free);
  struct stat info {};
  return real && !walk.sRealRoot.empty() && std::string(real.get()).rfind(walk.sRealRoot, 0) == 0 &&
         ::stat(real.get(), &info) == 0 && S_ISREG(info.st_mode);
}

// Collects the regular files under root + "/" + relative, and the links to regular files
// inside the input folder; folders are entered as themselves, never through a link, so that
// nothing outside the input folder is read.
bool Collect(const std::string& root, const std::string& relative, Walk* walk) {
  std::vector<FolderEntry> entries;
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  if (!ListFolder(folder, entries, &walk->sError)) {
    walk->sError = "cannot read the folder " + folder + ": " + walk->sError;
    return false;
  }
  for (const FolderEntry& entry : entries) {
    if (entry.sName.empty() || entry.sName[0] == '.') continue;
    const std::string path = relative.empty() ? entry.sName : relative + "/" + entry.sName;
    struct stat info {};
    if (::lstat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode) && !SameFolderAs(info, *walk)) {
      if (!Collect(root, path, walk)) return false;
    } else if (S_ISREG(info.st_mode)) {
      walk->files.push_back(path);
    } else if (S_ISLNK(info.st_mode)) {
      if (LinksToAFileInside(root + "/" + path, *walk)) {
        walk->files.push_back(path);
      } else {
        walk->leftOut.push_back(path);
      }
    }
  }
  return true;
}

// The result's relative path: the extension of the file name replaced by ".tif".
std::string ResultName(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  const size_t dot = relative.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? relative.substr(0, dot) : relative) + ".tif";
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Checks the planned lines; an empty text when they are fine, else the problem.
std::string LinesProblem(const std::string& inputFolder, const std::string& resultFolder,
                         const std::vector<std::string>& files) {
  std::map<std::string, std::string> inputOfResult;
  for (const std::string& file : files) {
    if (file.find_first_of("\t\n\r") != std::string::npos) {
      return "a path holds a tab or a line break: " + inputFolder + "/" + file;
    }
    const auto [place, added] = inputOfResult.emplace(ResultName(file), file);
    if (!added) {
      return "two inputs would have one result " + resultFolder + "/" + place->first + ": " +
             inputFolder + "/" + place->second + " and " + inputFolder + "/" + file;
    }
  }
  return "";
}

}  // namespace

int PlanManifest(const std::string& inputFolderGiven, const std::string& resultFolderGiven,
                 const std::vector<std::string>& settings, std::ostream& out, std::ostream& err) {
  const std::string inputFolder = WithoutTrailingSlashes(inputFolderGiven);
  const std::string resultFolder = WithoutTrailingSlashes(resultFolderGiven);
  std::string problem = SettingsProblem(settings);
  for (const std::string& setting : settings) {
    if (setting.find_first_of("\t\n") != std::string::npos) {
      problem = "a setting holds a tab or a line break";
    }
  }
  Walk walk;
  struct stat inputInfo {
  }, resultInfo{};
  if (problem.empty() && ::stat(resultFolder.c_str(), &resultInfo) == 0) {
    walk.skipDevice = resultInfo.st_dev;
    walk.skipInode = resultInfo.st_ino;
    if (::stat(inputFolder.c_str(), &inputInfo) == 0 && SameFolderAs(inputInfo, walk)) {
      problem = "the result folder is the input folder";
    }
  }
  if (problem.empty()) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(inputFolder.c_str(), nullptr),
                                                           &std::free);
    walk.sRealRoot = real ? std::string(real.get()) + "/" : std::string();
    if (real && walk.sRealRoot == "//") walk.sRealRoot = "/";
    if (!Collect(inputFolder, "", &walk)) problem = walk.sError;
  }
  std::sort(walk.files.begin(), walk.files.end());
  if (problem.empty()) problem = LinesProblem(inputFolder, resultFolder, walk.files);
  if (!problem.empty()) {
    err << "tiffnorm-batch plan: " << problem << std::endl;
    return 2;
  }
  std::sort(walk.leftOut.begin(), walk.leftOut.end());
  for (const std::string& link : walk.leftOut) {
    err << "tiffnorm-batch plan: left out, a link to no file inside the input folder: "
        << inputFolder << "/" << link << "\n";
  }
  const std::string tail = settings.empty() ? "" : "\t" + JoinWithTabs(settings);
  for (const std::string& file : walk.files) {
    out << inputFolder << "/" << file << "\t" << resultFolder << "/" << ResultName(file) << tail
        << "\n";
  }
  out << std::flush;
  return 0;
}
