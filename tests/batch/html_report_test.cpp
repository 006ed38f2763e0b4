// The HTML report of a small batch (a broken, a warned and a good document) as a real
// browser shows it: Debian's chromium, headless, reading the page's DOM after it loaded and
// taking a screenshot into the build folder (test-artefacts/batch-html-report.png).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <memory>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "batch/batch_harness.h"
#include "batch/manifest.h"
#include "platform/content_hash.h"
#include "support/tiff_fixture.h"

namespace {

using batchtest::BatchFolder;

const char kChromium[] = "/usr/bin/chromium";

// Runs headless chromium on the page with the extra arguments; its standard output.
testenv::RunResult Chromium(const BatchFolder& folder, const std::vector<std::string>& extra,
                            const std::string& page) {
  std::vector<std::string> args{"--headless",
                                "--no-sandbox",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--allow-file-access-from-files",
                                "--virtual-time-budget=5000",
                                "--user-data-dir=" + folder.File("profile")};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file://" + page);
  return testenv::RunProgram(args, folder.path(), {{"HOME", folder.File("tmp")}}, kChromium);
}

void AddWarnedDocument(const BatchFolder& folder, const std::string& name) {
  fixture::PageSpec page = fixture::BilevelPage(64, 48, 300);
  page.extraTags = [](TIFF* tif) {
    static const TIFFFieldInfo kPrivateTag[] = {
        {65000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("TestPrivateTag")}};
    TIFFMergeFieldInfo(tif, kPrivateTag, 1);
    TIFFSetField(tif, 65000, uint32_t{12345});
  };
  ASSERT_TRUE(fixture::WriteTiff(folder.File("in/" + name), {page}));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(BatchHtmlReport, ABrowserShowsCountsFailuresWarningsAndEveryDocumentsPictures) {
  if (!fixture::FileExists(kChromium)) GTEST_SKIP() << "chromium is missing (make deps)";
  BatchFolder folder;
  folder.AddCorruptDocument("broken.tif");
  AddWarnedDocument(folder, "warned.tif");
  folder.AddDocument("good.tif", 2);
  folder.Plan();
  EXPECT_EQ(folder.Batch({"run", "manifest.tsv"}).exitCode, 75);
  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv", "--html", "html"});
  EXPECT_EQ(report.exitCode, 1) << report.err;
  EXPECT_NE(report.out.find("\nwarned: 1\n"), std::string::npos) << report.out;

  // The thumbnails: the inputs' first pages of the two readable documents, the good result's
  // two pages and the warned result's one; small JPEG files.
  std::vector<std::string> thumbnails;
  for (const auto& entry : std::filesystem::directory_iterator(folder.File("html/thumbs"))) {
    const std::string bytes = fixture::ReadFileBytes(entry.path().string());
    EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8") << entry.path();
    EXPECT_LT(bytes.size(), 8000u) << entry.path();
    thumbnails.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(thumbnails.size(), 5u);

  const std::string page = folder.File("html/index.html");
  const testenv::RunResult dom = Chromium(folder, {"--dump-dom"}, page);
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  const std::string& html = dom.out;
  for (const char* count :
       {"<th>documents</th><td>3</td>", "<th>done</th><td>1</td>", "<th>warned</th><td>1</td>",
        "<th>input</th><td>1</td>", "<th>not run</th><td>0</td>", "<th>pages</th><td>3</td>"}) {
    EXPECT_NE(html.find(count), std::string::npos) << count << "\n" << html;
  }
  // Failures and warnings come first, each naming its document; then the documents.
  const size_t failures = html.find("<table id=\"failures\">");
  const size_t warnings = html.find("<table id=\"warnings\">");
  const size_t documents = html.find("<h2>Documents</h2>");
  ASSERT_NE(failures, std::string::npos) << html;
  ASSERT_NE(warnings, std::string::npos) << html;
  EXPECT_LT(failures, warnings);
  EXPECT_LT(warnings, documents);
  const std::string badId = HexDigits(DocumentIdHash("in/broken.tif", "out/broken.tif"));
  const std::string warnedId = HexDigits(DocumentIdHash("in/warned.tif", "out/warned.tif"));
  const std::string goodId = HexDigits(DocumentIdHash("in/good.tif", "out/good.tif"));
  EXPECT_NE(
      html.find("<td>input</td><td>1</td><td>Error in module &lt;input&gt;; Not a TIFF", failures),
      std::string::npos);
  EXPECT_NE(html.find("<a href=\"#d" + badId + "\">in/broken.tif</a>", failures),
            std::string::npos);
  EXPECT_NE(html.find("Unknown field with tag 65000 (0xfde8) encountered", warnings),
            std::string::npos);
  EXPECT_NE(html.find("<a href=\"#d" + warnedId + "\">in/warned.tif</a>", warnings),
            std::string::npos);

  // Every document: its standing, links to its files, its pictures, settings and log.
  std::map<std::string, std::string> standings;
  const std::string open = "<div class=\"doc ", between = "\" id=\"d";
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const size_t standing = at + open.size();
    const size_t id = html.find(between, standing) + between.size();
    if (id < between.size() || html.compare(id + 16, 2, "\">") != 0) continue;
    standings[html.substr(id, 16)] = html.substr(standing, id - between.size() - standing);
  }
  EXPECT_EQ(standings, (std::map<std::string, std::string>{
                           {badId, "failed"}, {warnedId, "warned"}, {goodId, "done"}}));
  const std::string good = html.substr(html.find("id=\"d" + goodId + "\""));
  const std::string goodDoc = good.substr(0, good.find("<div class=\"doc", 1));
  EXPECT_EQ(Count(goodDoc, "<img "), 3u) << goodDoc;
  EXPECT_NE(goodDoc.find("<a href=\"file://" + folder.File("in/good.tif") +
                         "\"><img src=\"thumbs/" + goodId + ".input.jpg\""),
            std::string::npos)
      << goodDoc;
  EXPECT_NE(goodDoc.find("<a href=\"file://" + folder.File("out/good.tif") +
                         "\"><img src=\"thumbs/" + goodId + ".page2.jpg\""),
            std::string::npos)
      << goodDoc;
  EXPECT_NE(goodDoc.find("settings: x\tx\t0\t300"), std::string::npos) << goodDoc;
  EXPECT_NE(goodDoc.find("<summary>log</summary><pre>sFileInput: in/good.tif\n"), std::string::npos)
      << goodDoc;

  // The browser loaded every picture: a copy of the page that counts them once it has loaded.
  std::string counting = fixture::ReadFileBytes(page);
  counting.replace(counting.rfind("</body>"), 7,
                   "<script>window.onload = function () { const images = "
                   "Array.from(document.images); const shown = images.filter(i => i.complete && "
                   "i.naturalWidth > 0).length; const p = document.createElement('p'); p.id = "
                   "'shown'; p.textContent = shown + ' of ' + images.length + ' shown'; "
                   "document.body.appendChild(p); };</script></body>");
  fixture::WriteFileBytes(folder.File("html/counting.html"), counting);
  const testenv::RunResult shown =
      Chromium(folder, {"--dump-dom"}, folder.File("html/counting.html"));
  EXPECT_NE(shown.out.find("<p id=\"shown\">5 of 5 shown</p>"), std::string::npos) << shown.out;

  // A screenshot for a person to look at, kept with the build.
  const std::string artefacts = std::string(TIFFNORM_BINARY_DIR) + "/test-artefacts";
  std::filesystem::create_directories(artefacts);
  const std::string screenshot = artefacts + "/batch-html-report.png";
  std::filesystem::remove(screenshot);
  const testenv::RunResult shot =
      Chromium(folder, {"--screenshot=" + screenshot, "--window-size=1000,1400"}, page);
  EXPECT_EQ(shot.exitCode, 0) << shot.err;
  EXPECT_EQ(fixture::ReadFileBytes(screenshot).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// A name is text on the page and bytes in a link: markup in it is shown, never run, and a
// byte that is no UTF-8 shows as \xNN.
TEST(BatchHtmlReport, NamesAreEscapedInTextAndLinks) {
  BatchFolder folder;
  folder.AddCorruptDocument("<script>x</script> & \"q\" \xff.tif");
  folder.Plan();
  folder.Batch({"run", "manifest.tsv"});
  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv", "--html", "html"});
  EXPECT_EQ(report.exitCode, 1) << report.err;
  const std::string html = fixture::ReadFileBytes(folder.File("html/index.html"));
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"file://" + folder.File("in/") +
                      "%3Cscript%3Ex%3C/script%3E%20%26%20%22q%22%20%FF.tif\">in/&lt;script&gt;x"
                      "&lt;/script&gt; &amp; &quot;q&quot; \\xFF.tif</a>"),
            std::string::npos)
      << html;
}

// A document failed for good is marked so on the page, as in the text report; one that a
// run will try again is not.
TEST(BatchHtmlReport, ADocumentFailedForGoodIsMarked) {
  BatchFolder folder;
  folder.AddCorruptDocument("broken.tif");
  folder.Plan();
  const std::string mark = "<span class=\"standing\">input, failed for good</span>";
  for (int run = 1; run <= 2; ++run) {
    folder.Batch({"run", "manifest.tsv"});
    const testenv::RunResult report = folder.Batch({"report", "manifest.tsv", "--html", "html"});
    EXPECT_EQ(report.exitCode, 1) << report.err;
    const std::string html = fixture::ReadFileBytes(folder.File("html/index.html"));
    EXPECT_EQ(html.find(mark) != std::string::npos, run == 2) << run << html;
    EXPECT_NE(html.find("<span class=\"standing\">input"), std::string::npos) << html;
  }
}

// A grey page 40 wide and 20 high as stored, its left half black and its right half white,
// with the orientation tag.
void WriteHalfBlackPage(const std::string& path, uint16_t orientation) {
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tif(TIFFOpen(path.c_str(), "w"), &TIFFClose);
  ASSERT_TRUE(tif);
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 40);
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 20);
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, 20);
  unsigned char row[40];
  for (int x = 0; x < 40; ++x) row[x] = x < 20 ? 0 : 255;
  for (uint32_t y = 0; y < 20; ++y) ASSERT_EQ(TIFFWriteScanline(tif.get(), row, y, 0), 1);
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> grey;  // one sample a pixel, top row first
};

struct JpegJump {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Decodes a JPEG file into grey samples; an empty picture when it cannot. No object with a
// destructor lives in this frame, so libjpeg's errors may jump out of it.
void DecodeJpegFile(FILE* file, Decoded* picture) {
  jpeg_decompress_struct info{};
  JpegJump error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegJump*>(common->err)->jump, 1);
  };
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    picture->width = picture->height = 0;
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  picture->width = static_cast<int>(info.output_width);
  picture->height = static_cast<int>(info.output_height);
  picture->grey.resize(static_cast<size_t>(picture->width) * picture->height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &picture->grey[static_cast<size_t>(info.output_scanline) * picture->width];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

Decoded DecodeJpeg(const std::string& path) {
  Decoded picture;
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file) DecodeJpegFile(file.get(), &picture);
  return picture;
}

struct OrientationCase {
  uint16_t orientation;
  int width, height;   // as a reader sees the page
  int darkX, darkY;    // a pixel in the black half, as shown
  int lightX, lightY;  // one in the white half
};

// The input's thumbnail shows the page as a reader sees it: the orientation tag applied.
TEST(BatchHtmlReport, ThumbnailsShowPagesTurnedAsTheirOrientationSays) {
  const OrientationCase kCases[] = {
      {ORIENTATION_TOPLEFT, 40, 20, 5, 10, 35, 10},   // as stored
      {ORIENTATION_BOTRIGHT, 40, 20, 35, 10, 5, 10},  // turned half round
      {ORIENTATION_RIGHTTOP, 20, 40, 10, 5, 10, 35},  // stored row 0 is the right side
      {ORIENTATION_LEFTBOT, 20, 40, 10, 35, 10, 5},   // stored row 0 is the left side
  };
  BatchFolder folder;
  for (const OrientationCase& c : kCases) {
    WriteHalfBlackPage(folder.File("in/o" + std::to_string(c.orientation) + ".tif"), c.orientation);
  }
  folder.Plan();
  folder.Batch({"run", "manifest.tsv"});
  for (const OrientationCase& c : kCases) {
    SCOPED_TRACE(c.orientation);
    const std::string name = "o" + std::to_string(c.orientation) + ".tif";
    const Decoded thumbnail = DecodeJpeg(
        folder.File("manifest.tsv.state/" + HexDigits(DocumentIdHash("in/" + name, "out/" + name)) +
                    ".input.jpg"));
    ASSERT_EQ(thumbnail.width, c.width);
    ASSERT_EQ(thumbnail.height, c.height);
    EXPECT_LT(thumbnail.grey[static_cast<size_t>(c.darkY) * c.width + c.darkX], 40);
    EXPECT_GT(thumbnail.grey[static_cast<size_t>(c.lightY) * c.width + c.lightX], 215);
  }
}

}  // namespace
