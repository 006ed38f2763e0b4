// Page numbers of a converted document, through the program: every path that builds a result
// page by page (one page at a time, pages at once, the external splitter) leaves page k of n
// and the page bit on each page, and numbering them costs writes in proportion to the pages.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "multipage/multipage_run.h"
#include "support/live_run.h"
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

// The write calls of a run on a document of count bilevel pages, one page at a time, as the
// kernel counts them (syscw of /proc/PID/io), up to the end of the conversion: the run is held
// at the log line that follows its last page. -1 when they cannot be counted.
long WritesForPages(int count) {
  const multipage::Document doc;
  std::vector<fixture::PageSpec> pages(count, fixture::BilevelPage(16, 16, 200));
  if (!fixture::WriteTiff(doc.in, pages)) return -1;
  testenv::LiveRun run(multipage::Args(doc.in, doc.out, "0"),
                       {{"MAGICK_THREAD_LIMIT", "1"}, {"TMPDIR", doc.tmp.path()}});
  if (!run.WaitForLine("Result: ", count)) return -1;
  run.Hold();  // the numbering runs; the next log line waits
  // Held: the program waits on the full pipe (its wait channel names the pipe), or, where the
  // kernel does not show the channel, its count stays the same for a second.
  long writes = -1;
  int steady = 0;
  for (int tries = 0; tries < 600 && steady < 10; ++tries) {
    std::ifstream channel("/proc/" + std::to_string(run.pid()) + "/wchan");
    std::string waiting;
    std::getline(channel, waiting);
    const bool held = waiting.find("pipe") != std::string::npos;  // before the count is read
    std::ifstream io("/proc/" + std::to_string(run.pid()) + "/io");
    std::string field;
    long value = -1;
    long now = -1;
    while (io >> field >> value) {
      if (field == "syscw:") now = value;
    }
    if (now < 0) return -1;
    steady = now == writes ? steady + 1 : 0;
    writes = now;
    if (held) break;
    ::usleep(100 * 1000);
  }
  run.Finish();
  if (run.exitStatus() != 0 || judge::TagsOf(doc.out).size() != static_cast<size_t>(count)) {
    return -1;
  }
  return writes;
}

// Appending a page writes its own bytes and a link; the pages are numbered once, at the end.
// Numbering every page again after each append made a document cost writes (and time) with
// the square of its pages.
TEST(PageNumbers, ADocumentCostsWritesInProportionToItsPages) {
  const long twelve = WritesForPages(12);
  const long fortyEight = WritesForPages(48);
  ASSERT_GT(twelve, 0);
  ASSERT_GT(fortyEight, 0);
  EXPECT_LE(fortyEight, 5 * twelve) << "12 pages: " << twelve << " writes, 48: " << fortyEight;
}

}  // namespace
