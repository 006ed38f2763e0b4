// Listing a folder: every entry, with folders (and "." and "..") flagged.
#include "platform/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "support/test_env.h"
#include "support/tiff_fixture.h"

TEST(FolderListing, ListsEveryEntryWithItsDirectoryFlag) {
  testenv::TempDir dir;
  ASSERT_TRUE(fixture::WriteFileBytes(dir.File("Page_001.tif"), "1"));
  ASSERT_TRUE(fixture::WriteFileBytes(dir.File("Page_002.tif"), "2"));
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.File("sub").c_str(), dir.File("link").c_str()), 0);

  std::vector<FolderEntry> entries;
  std::string error;
  ASSERT_TRUE(ListFolder(dir.path(), entries, &error)) << error;
  std::map<std::string, bool> flags;
  for (const FolderEntry& entry : entries) flags[entry.sName] = entry.bDirectory;
  const std::map<std::string, bool> expected = {
      {".", true},     {"..", true}, {"Page_001.tif", false}, {"Page_002.tif", false},
      {"link", false}, {"sub", true}};
  EXPECT_EQ(flags, expected);
  EXPECT_EQ(entries.size(), expected.size());
}

TEST(FolderListing, MissingFolderFailsWithTheSystemsReason) {
  testenv::TempDir dir;
  std::vector<FolderEntry> entries;
  std::string error;
  EXPECT_FALSE(ListFolder(dir.File("gone"), entries, &error));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(error.empty());
}
