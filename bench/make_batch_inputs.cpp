// Writes the inputs of the batch benchmark into a folder: 40 scanned documents of 1 to 10 A4
// pages in bilevel/ (two thirds of them, Group 4 at 200 dpi), grey/ and colour/ (300 dpi,
// LZW), and 1,000 tiny one-page documents in tiny/; a divisor shrinks the resolutions (and so
// the pages) for a quicker run. The same arguments always give the same files.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_pages.h"

namespace {

using benchpages::Kind;
using benchpages::PageSpec;

// Document i: bilevel unless i mod 3 is 2, then grey and colour in turn; 1 to 10 pages, each
// count four times over the 40 documents.
std::vector<PageSpec> DocumentPages(int i, uint32_t divisor) {
  const Kind kind = i % 3 != 2 ? Kind::kText : (i / 3) % 2 == 0 ? Kind::kGrey : Kind::kColour;
  const int pages = (i * 7) % 10 + 1;
  std::vector<PageSpec> layouts;
  for (int page = 0; page < pages; ++page) {
    const uint32_t seed = static_cast<uint32_t>(100 * i + page);
    layouts.push_back(kind == Kind::kText
                          ? PageSpec{kind, COMPRESSION_CCITTFAX4, 200 / divisor, seed}
                          : PageSpec{kind, COMPRESSION_LZW, 300 / divisor, seed});
  }
  return layouts;
}

const char* FolderOf(Kind kind) {
  switch (kind) {
    case Kind::kText:
      return "bilevel";
    case Kind::kGrey:
      return "grey";
    case Kind::kColour:
    default:
      return "colour";
  }
}

bool Write(const std::string& path, const std::vector<PageSpec>& pages) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error || !benchpages::WriteTiff(path, pages)) {
    std::fprintf(stderr, "make_batch_inputs: could not write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t divisor = argc == 3 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1u;
  if (argc < 2 || argc > 3 || divisor < 1 || divisor > 10) {
    std::fprintf(stderr, "usage: make_batch_inputs FOLDER [DPI_DIVISOR (1 to 10)]\n");
    return 2;
  }
  const std::string root = argv[1];
  char name[64];
  for (int i = 0; i < 40; ++i) {
    const std::vector<PageSpec> pages = DocumentPages(i, divisor);
    std::snprintf(name, sizeof name, "/%s/doc%02d-%02zup.tif", FolderOf(pages[0].kind), i,
                  pages.size());
    if (!Write(root + name, pages)) return 1;
  }
  // Tiny documents: a bilevel page at 8 dpi, 66 x 94 pixels.
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(name, sizeof name, "/tiny/%02d/tiny%04d.tif", i / 100, i);
    if (!Write(root + name, {{Kind::kText, COMPRESSION_CCITTFAX4, 8, static_cast<uint32_t>(i)}}))
      return 1;
  }
  return 0;
}
