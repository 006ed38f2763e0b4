// Writes a small tree of scanned documents for the engine tests: two thirds bilevel Group 4,
// the rest grey and colour, one to three pages each, in a few folders, and prints one line per
// document: its path, a tab and its page count. Given a further path, writes there a long
// document too, twelve A4 pages at 200 dpi, whose conversion lasts long enough to be caught
// while it runs. The same arguments always give the same files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tiff_fixture.h"

namespace {

// Document i: its kind by i mod 3 (bilevel twice, then grey or colour in turn), its page count
// by i mod 4 (1, 2, 3, 1), its folder by i mod 3.
std::vector<fixture::PageSpec> DocumentPages(int i) {
  const int pages = i % 4 == 3 ? 1 : i % 4 + 1;
  std::vector<fixture::PageSpec> layouts;
  for (int page = 0; page < pages; ++page) {
    fixture::PageSpec one = i % 3 != 2         ? fixture::BilevelPage(240, 340, 100)
                            : (i / 3) % 2 == 0 ? fixture::GreyPage(120, 170, 50)
                                               : fixture::RgbPage(120, 170, 50);
    one.pattern = fixture::Pattern::kText;
    one.seed = static_cast<uint32_t>(i * 7 + page);
    layouts.push_back(one);
  }
  return layouts;
}

const char* const kFolders[] = {"letters", "letters/1998", "invoices"};

// Writes the document, its folder made as needed, and prints its line.
bool WriteDocument(const std::string& path, const std::vector<fixture::PageSpec>& pages) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error || !fixture::WriteTiff(path, pages)) {
    std::fprintf(stderr, "make_documents: could not write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\t%zu\n", path.c_str(), pages.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: make_documents FOLDER COUNT [LONG_DOCUMENT]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/%s/doc-%03d.tif", kFolders[i % 3], i);
    if (!WriteDocument(root + name, DocumentPages(i))) return 1;
  }
  if (argc == 4) {
    std::vector<fixture::PageSpec> pages(12, fixture::BilevelPage(1654, 2339, 200));
    for (size_t page = 0; page < pages.size(); ++page)
      pages[page].seed = static_cast<uint32_t>(100 + page);
    if (!WriteDocument(argv[3], pages)) return 1;
  }
  return 0;
}
