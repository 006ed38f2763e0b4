// Copying, deleting and comparing files over POSIX.
#include "platform/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

using fixture::FileExists;
using fixture::ReadFileBytes;
using fixture::WriteFileBytes;

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

TEST(CopyFileOverwrite, CopiesExactlyAndReplacesALongerFile) {
  testenv::TempDir dir;
  const std::string content = Bytes(200000);  // several read buffers
  ASSERT_TRUE(WriteFileBytes(dir.File("from"), content));
  ASSERT_TRUE(WriteFileBytes(dir.File("to"), Bytes(300000)));
  std::string error = "untouched";
  EXPECT_TRUE(CopyFileOverwrite(dir.File("from"), dir.File("to"), &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(ReadFileBytes(dir.File("to")), content);

  ASSERT_TRUE(WriteFileBytes(dir.File("empty"), ""));
  EXPECT_TRUE(CopyFileOverwrite(dir.File("empty"), dir.File("to")));
  EXPECT_TRUE(FileExists(dir.File("to")));
  EXPECT_EQ(ReadFileBytes(dir.File("to")), "");
}

TEST(CopyFileOverwrite, FailsWithTheSystemsReason) {
  testenv::TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("from"), "data"));
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);  // nobody reads or writes it
  const struct {
    const char* name;
    std::string from;
    std::string to;
    const char* reason;
  } cases[] = {
      {"MissingSource", dir.File("missing"), dir.File("to"), "No such file or directory"},
      {"MissingFolder", dir.File("from"), dir.File("absent/to"), "No such file or directory"},
      {"SourceIsAFolder", dir.File("folder"), dir.File("to"), "Is a directory"},
      {"TargetIsAFolder", dir.File("from"), dir.File("folder"), "Is a directory"},
      // Refused without waiting for a writer or a reader.
      {"SourceIsANamedPipe", dir.File("pipe"), dir.File("to"), "a named pipe, not a file"},
      {"TargetIsANamedPipe", dir.File("from"), dir.File("pipe"), "a named pipe, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(CopyFileOverwrite(c.from, c.to, &error));
    EXPECT_EQ(error, c.reason);
    EXPECT_FALSE(FileExists(dir.File("to")));
  }
  EXPECT_EQ(ReadFileBytes(dir.File("from")), "data");
}

TEST(CopyFileOverwrite, RefusesToCopyAFileOntoItself) {
  testenv::TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("from"), "precious"));
  ASSERT_EQ(::link(dir.File("from").c_str(), dir.File("hardlink").c_str()), 0);
  for (const std::string& to : {dir.File("from"), dir.path() + "/./from", dir.File("hardlink")}) {
    SCOPED_TRACE(to);
    std::string error;
    EXPECT_FALSE(CopyFileOverwrite(dir.File("from"), to, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("from")), "precious");
  }
}

TEST(DeleteFile, DeletesOnlyAFile) {
  testenv::TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("file"), "x"));
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  EXPECT_TRUE(DeleteFile(dir.File("file")));
  EXPECT_FALSE(FileExists(dir.File("file")));
  EXPECT_FALSE(DeleteFile(dir.File("file")));
  EXPECT_FALSE(DeleteFile(dir.File("folder")));
  EXPECT_TRUE(FileExists(dir.File("folder")));
}

TEST(SameFile, ComparesTheFileNotTheSpelling) {
  testenv::TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("a"), "x"));
  ASSERT_TRUE(WriteFileBytes(dir.File("b"), "x"));
  ASSERT_EQ(::link(dir.File("a").c_str(), dir.File("hard").c_str()), 0);
  ASSERT_EQ(::symlink("a", dir.File("soft").c_str()), 0);
  const struct {
    std::string first;
    std::string second;
    bool same;
  } cases[] = {
      {dir.File("a"), dir.File("a"), true},
      {dir.File("a"), dir.path() + "/./a", true},
      {dir.File("a"), dir.File("hard"), true},
      {dir.File("soft"), dir.File("a"), true},
      {dir.File("a"), dir.File("b"), false},
      {dir.File("a"), dir.File("missing"), false},
      {dir.File("missing"), dir.File("missing"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameFile(c.first, c.second), c.same) << c.first << " " << c.second;
  }
}

}  // namespace

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(WriteFileBytes, TemporaryFilesArePrivateAndNeverFollowALink) {
  testenv::TempDir dir;
  const std::string page = dir.File("page.tif");
  ASSERT_TRUE(fixture::WriteFileBytes(page, "old content that is longer"));
  ASSERT_EQ(::chmod(page.c_str(), 0644), 0);
  EXPECT_TRUE(::WriteFileBytes(page, "new", 3, true));
  EXPECT_EQ(ReadFileBytes(page), "new");
  EXPECT_EQ(ModeOf(page), 0600u);

  // A link planted at a temporary name must not redirect the write to another file.
  const std::string victim = dir.File("victim");
  ASSERT_TRUE(fixture::WriteFileBytes(victim, "precious"));
  ASSERT_EQ(::symlink(victim.c_str(), dir.File("link.tif").c_str()), 0);
  std::string error;
  EXPECT_FALSE(::WriteFileBytes(dir.File("link.tif"), "x", 1, true, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_EQ(::CreatePrivateFile(dir.File("link.tif")), -1);
  EXPECT_EQ(ReadFileBytes(victim), "precious");

  // A result file is an ordinary one: the process's umask decides its mode.
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(::WriteFileBytes(dir.File("result.tif"), "r", 1, false));
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir.File("result.tif")), 0644u);
}

}  // namespace
