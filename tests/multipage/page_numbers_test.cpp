// Page numbers of a converted document, through the program: every path that builds a result
// page by page (one page at a time, pages at once, the external splitter) leaves page k of n
// and the page bit on each page.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <map>
#include <string>
#include <vector>

#include "multipage/multipage_run.h"
#include "support/picture_judge.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

TEST(PageNumbers, EveryPageOfAConvertedDocumentSaysWhichOfHowMany) {
  const std::string kDouble = PLEXAR_DOUBLE_DIR;
  const struct {
    const char* name;
    bool splitFirst;
    std::string library;
    const char* pagesAtOnce;
  } cases[] = {
      {"one page at a time", false, "", "1"},
      {"three pages at once", false, "", "3"},
      {"splitter first", true, kDouble, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const multipage::Document doc;
    const std::string& in = doc.in;
    const std::string& out = doc.out;
    ASSERT_TRUE(
        fixture::WriteTiff(in, {fixture::BilevelPage(40, 50, 200), fixture::GreyPage(40, 50, 200),
                                fixture::BilevelPage(60, 50, 200)}));
    const testenv::RunResult run =
        testenv::RunIn(doc, multipage::Args(in, out, "1", 0, c.splitFirst),
                       multipage::Env(c.library, {{"MAGICK_THREAD_LIMIT", c.pagesAtOnce}}));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<judge::PageTags> pages = judge::TagsOf(out);
    ASSERT_EQ(pages.size(), 3u) << run.out;
    for (uint16_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(pages[k].hasPageNumber) << "page " << k;
      EXPECT_EQ(pages[k].pageNumber, k);
      EXPECT_EQ(pages[k].pageCount, 3) << "page " << k;
      EXPECT_EQ(pages[k].subfileType, uint32_t(FILETYPE_PAGE)) << "page " << k;
    }
  }
}

}  // namespace
