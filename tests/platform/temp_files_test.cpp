// Temporary-files directory, private folders and the safe input copy.
#include "platform/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

unsigned Mode(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace

TEST(TempFiles, DirectoryIsTmpdirOrTmpAndEndsWithTheSeparator) {
  const struct {
    const char* tmpdir;
    const char* expected;
  } cases[] = {{nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/spool", "/var/spool/"}, {"/x/", "/x/"}};
  for (const auto& c : cases) {
    const testenv::ScopedEnv scoped("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempFilesDirectory(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(TempFiles, FolderIsPrivateOneLevelAndRemovedOnlyWhenEmpty) {
  testenv::TempDir dir;
  const std::string folder = dir.File("work");
  std::string error;
  ASSERT_TRUE(CreateFolder(folder, &error)) << error;
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_FALSE(CreateFolder(folder, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(CreateFolder(dir.File("a/b"), &error)) << "makes one level only";

  ASSERT_TRUE(fixture::WriteFileBytes(folder + "/page", "x"));
  EXPECT_FALSE(RemoveEmptyFolder(folder, &error));
  EXPECT_TRUE(fixture::FileExists(folder + "/page"));
  ASSERT_EQ(::unlink((folder + "/page").c_str()), 0);
  EXPECT_TRUE(RemoveEmptyFolder(folder, &error)) << error;
  EXPECT_TRUE(dir.List().empty());
}

TEST(TempFiles, PrivateCopyIsMadeOnlyWhereNothingIsYet) {
  testenv::TempDir dir;
  const std::string source = dir.File("source.tif");
  const std::string victim = dir.File("victim");
  ASSERT_TRUE(fixture::WriteFileBytes(source, "page bytes"));
  ASSERT_TRUE(fixture::WriteFileBytes(victim, "precious"));

  std::string error;
  const std::string copy = dir.File("copyinput.tif");
  ASSERT_TRUE(CopyFileToPrivateFile(source, copy, &error)) << error;
  EXPECT_EQ(fixture::ReadFileBytes(copy), "page bytes");
  EXPECT_EQ(Mode(copy), 0600u);

  // Anything already at the name, even a file of this user's, is neither followed, nor
  // overwritten, nor removed, and the copy fails with the system's reason.
  const std::string file = dir.File("file");
  const std::string link = dir.File("link");
  const std::string folder = dir.File("folder");
  ASSERT_TRUE(fixture::WriteFileBytes(file, "someone's document"));
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (const std::string& taken : {copy, file, link, folder}) {
    SCOPED_TRACE(taken);
    error.clear();
    EXPECT_FALSE(CopyFileToPrivateFile(source, taken, &error));
    EXPECT_EQ(error, "File exists");
  }
  EXPECT_EQ(fixture::ReadFileBytes(copy), "page bytes");
  EXPECT_EQ(fixture::ReadFileBytes(file), "someone's document");
  EXPECT_EQ(fixture::ReadFileBytes(victim), "precious");
  struct stat info {};
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"copyinput.tif", "file", "folder", "link",
                                                  "source.tif", "victim"}));

  // A missing source leaves nothing behind.
  EXPECT_FALSE(CopyFileToPrivateFile(dir.File("missing.tif"), dir.File("other.tif"), &error));
  EXPECT_FALSE(fixture::FileExists(dir.File("other.tif")));
}
