// Several pages of a document converted at once: whatever the number, a run gives exactly
// what converting one page at a time gives (log, standard error, exit status, result bytes)
// and leaves no file behind, on the page loop, its fallback and the splitter's page files.
#include "multipage/page_loop.h"

#include <gtest/gtest.h>

#include <map>

#include "multipage/multipage_run.h"

namespace {

using multipage::Args;
using multipage::Bilevel200;
using multipage::Env;

// Everything a caller of the program sees after a run.
struct Seen {
  testenv::RunResult run;
  std::string result;               // the result file's bytes
  std::vector<std::string> folder;  // the work folder's entries
  std::vector<std::string> tmp;     // the temporary-files directory's entries
};

// Points the link to the next page of page index past the end of the file, so that libtiff
// reports an error when it moves on from that page.
void BreakLinkAfterPage(const std::string& path, int index) {
  std::string bytes = fixture::ReadFileBytes(path);
  const size_t ifd = fixture::DirectoryOffset(bytes, index);
  fixture::WriteLe32(bytes, ifd + 2 + 12 * fixture::ReadLe16(bytes, ifd),
                     static_cast<uint32_t>(bytes.size() + 4096));
  ASSERT_TRUE(fixture::WriteFileBytes(path, bytes));
}

std::vector<fixture::PageSpec> MixedPages() {
  return {Bilevel200(40, 1),
          fixture::GreyPage(40, 30, 200, COMPRESSION_LZW),
          fixture::RgbPage(40, 30, 200, COMPRESSION_PACKBITS),
          Bilevel200(44, 2),
          fixture::BilevelPage(40, 30, 300),
          fixture::GreyPage(40, 30, 100),
          Bilevel200(48, 3)};
}

std::vector<fixture::PageSpec> BilevelPages(int count) {
  std::vector<fixture::PageSpec> pages;
  for (int i = 0; i < count; ++i) {
    pages.push_back(Bilevel200(40 + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(i) + 1));
  }
  return pages;
}

// Pages at 300 dpi, 40 pixels wide but page wide (index) 60, the first of them grey (so that
// the document needs conversion to bilevel) and the rest bilevel: none is resized.
std::vector<fixture::PageSpec> NarrowPages(int count, int wide) {
  std::vector<fixture::PageSpec> pages;
  for (int i = 0; i < count; ++i) {
    const uint32_t width = i == wide ? 60 : 40;
    pages.push_back(i == 0 ? fixture::GreyPage(width, 30, 300)
                           : fixture::BilevelPage(width, 30, 300));
  }
  return pages;
}

}  // namespace

TEST(PagesAtOnce, EveryRunGivesWhatOnePageAtATimeGives) {
  const std::string kDouble = PLEXAR_DOUBLE_DIR;
  const std::map<std::string, std::string> wide = {{"MAGICK_WIDTH_LIMIT", "50"}};
  // damage: none (-1), else the page whose data is spoilt (below 100) or, 100 + index, the
  // page whose link to the next is broken.
  const struct {
    const char* name;
    std::vector<fixture::PageSpec> pages;
    int damage;
    const char* color;
    bool splitFirst;
    std::string library;  // the splitter double's folder, or none
    std::map<std::string, std::string> env;
  } cases[] = {
      {"mixed, colour", MixedPages(), -1, "2", false, "", {}},
      {"mixed, bilevel", MixedPages(), -1, "0", false, "", {}},
      {"page 1 fails, fallback at 2", BilevelPages(6), 0, "0", false, kDouble, {}},
      {"page 1 fails, fallback at 2 fails", BilevelPages(6), 0, "0", false, "", {}},
      {"page 2 fails, fallback at 3", BilevelPages(6), 1, "0", false, kDouble, {}},
      // The imaging library refuses page 3 with a message that names the page file.
      {"page 3 too wide, fallback at 4", NarrowPages(6, 2), -1, "0", false, kDouble, wide},
      {"libtiff error after page 3", BilevelPages(6), 102, "0", false, kDouble, {}},
      {"splitter first", MixedPages(), -1, "1", true, kDouble, {}},
      {"splitter first fails, page loop", BilevelPages(5), 2, "0", true, kDouble, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const multipage::Document d;
    ASSERT_TRUE(fixture::WriteTiff(d.in, c.pages));
    if (c.damage >= 100) {
      BreakLinkAfterPage(d.in, c.damage - 100);
    } else if (c.damage >= 0) {
      ASSERT_TRUE(multipage::SpoilPageData(d.in, c.damage));
    }

    std::vector<Seen> seen;
    for (const char* limit : {"1", "2", "4"}) {
      std::map<std::string, std::string> env = c.env;
      env["MAGICK_THREAD_LIMIT"] = limit;
      Seen s;
      s.run = testenv::RunIn(d, Args(d.in, d.out, c.color, 0, c.splitFirst), Env(c.library, env));
      s.result = fixture::ReadFileBytes(d.out);
      s.folder = d.work.List();
      s.tmp = d.tmp.List();
      // The splitter's folder is named by the second it was made in.
      s.run.out = testenv::MaskNumbersAfter(s.run.out, "corvane_Orvel_");
      seen.push_back(s);
    }

    // The one-at-a-time run did the work, and no file of the run is left; a failed run leaves
    // no result either.
    const Seen& one = seen[0];
    const bool succeeded = one.run.exitCode == 0;
    EXPECT_EQ(one.result.empty(), !succeeded);
    EXPECT_EQ(one.folder, succeeded ? (std::vector<std::string>{"in.tif", "out.tif"})
                                    : (std::vector<std::string>{"in.tif"}));
    EXPECT_TRUE(one.tmp.empty());
    for (size_t i = 1; i < seen.size(); ++i) {
      SCOPED_TRACE(i == 1 ? "two at once" : "four at once");
      EXPECT_EQ(seen[i].run.out, one.run.out);
      EXPECT_EQ(seen[i].run.err, one.run.err);
      EXPECT_EQ(seen[i].run.exitCode, one.run.exitCode);
      EXPECT_TRUE(seen[i].result == one.result) << "the result files differ";
      EXPECT_EQ(seen[i].folder, one.folder);
      EXPECT_TRUE(seen[i].tmp.empty());
    }
  }
}

// Real-world multi-page documents, libtiff's warnings among their lines, give the same with
// three pages at once as with one (those whose large pages take long to resample are left
// out).
TEST(PagesAtOnce, CorpusDocumentsGiveWhatOnePageAtATimeGives) {
  for (const std::string name :
       {"multipage-15-grey8-be.ome.tif", "multipage-2-rle-packbits.tif",
        "multipage-2-thunderscan-none-be.tif", "multipage-3-g3-1d-g3-2d-g4-be.tif",
        "multipage-3-palette-varsize.tiff", "multipage-4-grey-greyA-rgb-rgba-300dpi.tif",
        "multipage-5-g4-300dpi-varsize.tif"}) {
    SCOPED_TRACE(name);
    const testenv::RunFolders f;
    const std::string in = f.work.File(name);
    const std::string out = f.work.File("out.tif");
    ASSERT_TRUE(
        fixture::WriteFileBytes(in, fixture::ReadFileBytes(testenv::CorpusDir() + "/" + name)));
    std::vector<Seen> seen;
    for (const char* limit : {"1", "3"}) {
      Seen s;
      s.run = testenv::RunIn(f, Args(in, out),
                             Env(PLEXAR_DOUBLE_DIR, {{"MAGICK_THREAD_LIMIT", limit}}));
      s.run.out = testenv::MaskNumbersAfter(s.run.out, "corvane_Orvel_");
      s.result = fixture::ReadFileBytes(out);
      s.folder = f.work.List();
      s.tmp = f.tmp.List();
      seen.push_back(s);
    }
    EXPECT_EQ(seen[1].run.out, seen[0].run.out);
    EXPECT_EQ(seen[1].run.err, seen[0].run.err);
    EXPECT_EQ(seen[1].run.exitCode, seen[0].run.exitCode);
    EXPECT_TRUE(seen[1].result == seen[0].result) << "the result files differ";
    for (const std::string& entry : seen[0].folder) {
      EXPECT_TRUE(entry == name || entry == "out.tif") << "left behind: " << entry;
    }
    EXPECT_EQ(seen[1].folder, seen[0].folder);
    EXPECT_TRUE(seen[1].tmp.empty());
  }
}
