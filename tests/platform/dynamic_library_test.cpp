// Loading a library at run time: the error numbers and texts the callers log.
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(DynamicLibrary, MissingLibraryGives126AndTheLoadersReason) {
  uint32_t number = 0;
  std::string error;
  EXPECT_EQ(LoadDynamicLibrary("NoSuchLibrary-h4.dll", &number, &error), nullptr);
  EXPECT_EQ(number, 126u);
  EXPECT_NE(error.find("NoSuchLibrary-h4.dll"), std::string::npos) << error;
}

TEST(DynamicLibrary, FindsEntriesByNameAndGives127ForAMissingOne) {
  uint32_t number = 0;
  std::string error;
  // The C library is loaded already; loading it by its bare name goes through the search.
  void* libc = LoadDynamicLibrary("libc.so.6", &number, &error);
  ASSERT_NE(libc, nullptr) << error;
  using Strlen = size_t (*)(const char*);
  auto strlenEntry = reinterpret_cast<Strlen>(FindLibraryEntry(libc, "strlen", &number));
  ASSERT_NE(strlenEntry, nullptr);
  EXPECT_EQ(strlenEntry("four"), 4u);

  EXPECT_EQ(FindLibraryEntry(libc, "PlexarSameName", &number, &error), nullptr);
  EXPECT_EQ(number, 127u);
  EXPECT_NE(error.find("PlexarSameName"), std::string::npos) << error;
}

TEST(DynamicLibrary, LookupWithoutALibraryFindsNothingEvenWhereTheProcessHasTheEntry) {
  // A null handle must not turn into a search of every loaded object: strlen is loaded.
  uint32_t number = 0;
  std::string error;
  EXPECT_EQ(FindLibraryEntry(nullptr, "strlen", &number, &error), nullptr);
  EXPECT_EQ(number, 127u);
  EXPECT_FALSE(error.empty());
}
