// What report tells an operator, through both executables: locked documents and how a lost
// host's locks are taken over, documents converted with warnings, failures summed by reason,
// and JSON that stays valid whatever bytes a path holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "batch/batch_harness.h"
#include "batch/document_lock.h"
#include "batch/manifest.h"
#include "platform/content_hash.h"
#include "support/tiff_fixture.h"

namespace {

using batchtest::BatchFolder;

std::string IdOf(const std::string& name) {
  return HexDigits(DocumentIdHash("in/" + name, "out/" + name));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text with every duration H:MM:SS (hours of any length) replaced by "T", and the seconds
// masked. (No std::regex: GCC 12 warns inside its own regex code under the sanitizers.)
std::string MaskTimes(const std::string& text) {
  std::string masked;
  for (size_t at = 0; at < text.size();) {
    size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    if (end > at && end + 6 <= text.size() && text[end] == ':' && IsDigit(text[end + 1]) &&
        IsDigit(text[end + 2]) && text[end + 3] == ':' && IsDigit(text[end + 4]) &&
        IsDigit(text[end + 5])) {
      masked += 'T';
      at = end + 6;
    } else if (end > at) {
      masked.append(text, at, end - at);
      at = end;
    } else {
      masked += text[at++];
    }
  }
  return batchtest::MaskNumberAfter(masked, "seconds: ");
}

// Writes the lock a run of another machine leaves: its host and pid, the moment it took the
// lock, and the document; the file's time set hoursAgo in the past, as its run last refreshed it.
void LeaveLock(const BatchFolder& folder, const std::string& name, const std::string& host,
               int hoursAgo) {
  std::filesystem::create_directory(folder.File("manifest.tsv.state"));
  const std::string path = folder.File("manifest.tsv.state/" + IdOf(name) + ".lock");
  const long then = static_cast<long>(std::time(nullptr)) - hoursAgo * 3600L;
  fixture::WriteFileBytes(
      path, host + " 4242 " + std::to_string(then) + "\nin/" + name + "\tout/" + name + "\n");
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A document whose conversion logs a libtiff warning and exits 0: a conforming page (Group 4
// at 300 dpi, copied as it is) with a private tag libtiff does not know.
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

// While a run converts a document, its lock names the run and the document, and report names
// the document as locked; a lock left by a machine that is gone is named with its host, pid
// and age, and `run --take-over-locks-older-than` takes it over once it is older than that.
TEST(BatchReport, LockedDocumentsAreNamedAndALostHostsLocksAreTakenOver) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.AddDocument("b.tif", 1, 2);
  folder.AddDocument("c.tif", 1, 3);
  folder.Plan();
  folder.Hold();
  const pid_t run = batchtest::StartBatch(
      {"run", "manifest.tsv", "--jobs", "1", "--program", folder.File("stand-in.sh")},
      folder.path(), folder.StandInEnv(), folder.File("run.out"));
  ASSERT_TRUE(batchtest::WaitForLines(folder.File("pids.txt"), 1));
  const std::string held = folder.Recorded()[0].substr(3);
  const std::string lock =
      fixture::ReadFileBytes(folder.File("manifest.tsv.state/" + IdOf(held) + ".lock"));
  EXPECT_EQ(lock.rfind(HostName() + " " + std::to_string(run) + " ", 0), 0u) << lock;
  EXPECT_NE(lock.find("\nin/" + held + "\tout/" + held + "\n"), std::string::npos) << lock;
  const testenv::RunResult during = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(during.exitCode, 1);
  EXPECT_NE(MaskTimes(during.out)
                .find("\nlocked:\n  in/" + held + " -> out/" + held + ": host " + HostName() +
                      ", pid " + std::to_string(run) + ", taken T ago, refreshed T ago\n"),
            std::string::npos)
      << during.out;
  folder.Release();
  EXPECT_EQ(batchtest::WaitForBatch(run), 0);

  // The run of a machine that is gone left c.tif locked; another live machine holds b.tif.
  ::unlink(folder.File("out/b.tif").c_str());
  ::unlink(folder.File("out/c.tif").c_str());
  LeaveLock(folder, "b.tif", "busy.example", 0);
  LeaveLock(folder, "c.tif", "lost.example", 2);
  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_EQ(MaskTimes(report.out),
            "documents: 3\n"
            "done: 1\n"
            "warned: 0\n"
            "input: 0\n"
            "environment: 0\n"
            "killed: 0\n"
            "locked: 2\n"
            "not run: 0\n"
            "pages: 1\n"
            "seconds: N\n"
            "\n"
            "locked:\n"
            "  in/b.tif -> out/b.tif: host busy.example, pid 4242, taken T ago, refreshed T ago\n"
            "  in/c.tif -> out/c.tif: host lost.example, pid 4242, taken T ago, refreshed T ago\n");
  EXPECT_NE(report.out.find("lost.example, pid 4242, taken 2:00:"), std::string::npos);

  const testenv::RunResult plain = folder.Batch({"run", "manifest.tsv"});
  EXPECT_EQ(plain.exitCode, 75);  // a retry may finish the locked documents
  EXPECT_NE(plain.out.find("\nrunning elsewhere: 2\n"), std::string::npos) << plain.out;
  const testenv::RunResult takeOver =
      folder.Batch({"run", "manifest.tsv", "--take-over-locks-older-than", "1h"});
  EXPECT_EQ(takeOver.exitCode, 75);
  EXPECT_NE(takeOver.out.find("\nconverted: 1\n"), std::string::npos) << takeOver.out;
  EXPECT_NE(takeOver.out.find("\nrunning elsewhere: 1\n"), std::string::npos) << takeOver.out;
  EXPECT_TRUE(fixture::FileExists(folder.File("out/c.tif")));
  EXPECT_FALSE(fixture::FileExists(folder.File("out/b.tif")));
  EXPECT_TRUE(fixture::FileExists(folder.File("manifest.tsv.state/" + IdOf("b.tif") + ".lock")));
  EXPECT_FALSE(fixture::FileExists(folder.File("manifest.tsv.state/" + IdOf("c.tif") + ".lock")));
}

// A lock of this host whose process has ended says so in the report; the next run takes it
// over without being asked.
TEST(BatchReport, LockOfAnEndedProcessOfThisHostIsShownAsGone) {
  BatchFolder folder;
  folder.AddDocument("a.tif");
  folder.Plan();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::create_directory(folder.File("manifest.tsv.state"));
  fixture::WriteFileBytes(
      folder.File("manifest.tsv.state/" + IdOf("a.tif") + ".lock"),
      HostName() + " " + std::to_string(child) + " 1000000000\nin/a.tif\tout/a.tif\n");
  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_NE(MaskTimes(report.out)
                .find("\nlocked:\n  in/a.tif -> out/a.tif: host " + HostName() + ", pid " +
                      std::to_string(child) + ", taken T ago, refreshed T ago, process gone\n"),
            std::string::npos)
      << report.out;
  const testenv::RunResult json = folder.Batch({"report", "manifest.tsv", "--json"});
  EXPECT_NE(json.out.find("\"locked\":[{\"input\":\"in/a.tif\",\"result\":\"out/a.tif\",\"host\":" +
                          std::string("\"") + HostName() + "\",\"pid\":" + std::to_string(child) +
                          ",\"taken\":1000000000,\"refreshed\":"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(",\"process_gone\":true}]"), std::string::npos) << json.out;
  EXPECT_EQ(folder.Batch({"run", "manifest.tsv"}).exitCode, 0);
  EXPECT_EQ(folder.Batch({"report", "manifest.tsv"}).exitCode, 0);
}

TEST(BatchReport, TakeOverAgeIsCheckedAsAUsageError) {
  for (const char* age : {"", "1", "5m", "-1h", "1x", "1.5h", "99999999999d"}) {
    SCOPED_TRACE(age);
    BatchFolder folder;
    folder.AddDocument("a.tif");
    folder.Plan();
    const testenv::RunResult run =
        folder.Batch({"run", "manifest.tsv", "--take-over-locks-older-than", age});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--take-over-locks-older-than"), std::string::npos) << run.err;
  }
}

// A document converted with a warning (exit 0) is no clean success: report counts it apart,
// lists it under its warning, and exits 1; a rerun does not convert it again.
TEST(BatchReport, DocumentsConvertedWithWarningsAreListedByWarning) {
  BatchFolder folder;
  folder.AddDocument("good.tif");
  AddWarnedDocument(folder, "warned.tif");
  AddWarnedDocument(folder, "also warned.tif");
  folder.Plan();
  const testenv::RunResult run = folder.Batch({"run", "manifest.tsv"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(report.exitCode, 1);
  EXPECT_EQ(batchtest::MaskNumberAfter(report.out, "seconds: "),
            "documents: 3\n"
            "done: 1\n"
            "warned: 2\n"
            "input: 0\n"
            "environment: 0\n"
            "killed: 0\n"
            "locked: 0\n"
            "not run: 0\n"
            "pages: 3\n"
            "seconds: N\n"
            "\n"
            "warnings:\n"
            "  2: Warning in module TIFFReadDirectory; Unknown field with tag 65000 (0xfde8) "
            "encountered (in/also warned.tif, in/warned.tif)\n"
            "\n"
            "warned: in/also warned.tif -> out/also warned.tif\n"
            "  Warning in module TIFFReadDirectory; Unknown field with tag 65000 (0xfde8) "
            "encountered\n"
            "warned: in/warned.tif -> out/warned.tif\n"
            "  Warning in module TIFFReadDirectory; Unknown field with tag 65000 (0xfde8) "
            "encountered\n");
  const testenv::RunResult again = folder.Batch({"run", "manifest.tsv"});
  EXPECT_NE(again.out.find("\nskipped as done: 3\n"), std::string::npos) << again.out;
}

// Failures are summed by class and reason, the document's own paths in a reason read as
// <input> and <result>, with at most three names a line; then every failed document.
TEST(BatchReport, FailuresAreSummedByReason) {
  BatchFolder folder;
  for (const char* name : {"b1.tif", "b2.tif", "b3.tif", "b4.tif"}) {
    folder.AddCorruptDocument(name);
  }
  folder.AddDocument("good.tif");
  folder.Plan();
  EXPECT_EQ(folder.Batch({"run", "manifest.tsv", "--jobs", "2"}).exitCode, 75);
  const testenv::RunResult report = folder.Batch({"report", "manifest.tsv"});
  EXPECT_EQ(report.exitCode, 1);
  const std::string reason =
      "Error in module <input>; Not a TIFF or MDI file, bad magic number 26740 (0x6874)";
  std::string expected =
      "documents: 5\ndone: 1\nwarned: 0\ninput: 4\nenvironment: 0\nkilled: 0\nlocked: 0\n"
      "not run: 0\npages: 1\nseconds: N\n\nfailures by reason:\n  4 input: " +
      reason + " (in/b1.tif, in/b2.tif, in/b3.tif and 1 more)\n\n";
  for (const char* name : {"b1.tif", "b2.tif", "b3.tif", "b4.tif"}) {
    expected += std::string("input (exit 1): in/") + name + " -> out/" + name + "\n  " +
                testenv::ReplaceAll(reason, "<input>", std::string("in/") + name) + "\n";
  }
  EXPECT_EQ(batchtest::MaskNumberAfter(report.out, "seconds: "), expected);

  const testenv::RunResult json = folder.Batch({"report", "manifest.tsv", "--json"});
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_NE(json.out.find(",\"failures_by_reason\":[{\"outcome\":\"input\",\"reason\":\"" + reason +
                          "\",\"count\":4,\"examples\":[\"in/b1.tif\",\"in/b2.tif\","
                          "\"in/b3.tif\"]}],"),
            std::string::npos)
      << json.out;
}

// Paths are bytes: valid UTF-8 passes as it is, quotes, backslashes and control bytes are
// escaped, and every byte that is not part of valid UTF-8 becomes \udcXX (XX its value), the
// lone low surrogate a decoder's "surrogateescape" turns back into that byte.
TEST(BatchReport, JsonStaysValidForAnyPathBytes) {
  BatchFolder folder;
  const std::string name = "caf\xc3\xa9 \"q\" \\ \xff\x01 \xc3(.tif";
  folder.AddCorruptDocument(name);
  folder.Plan();
  EXPECT_EQ(folder.Batch({"run", "manifest.tsv"}).exitCode, 75);
  const testenv::RunResult json = folder.Batch({"report", "manifest.tsv", "--json"});
  EXPECT_EQ(json.exitCode, 1);
  const std::string escaped = "caf\xc3\xa9 \\\"q\\\" \\\\ \\udcff\\u0001 \\udcc3(.tif";
  EXPECT_NE(json.out.find("\"failed\":[{\"input\":\"in/" + escaped + "\",\"result\":\"out/" +
                          escaped + "\","),
            std::string::npos)
      << json.out;
  // Nothing but printable ASCII and the one valid UTF-8 sequence.
  for (size_t at = 0; at + 1 < json.out.size(); ++at) {
    const unsigned char c = json.out[at];
    if (c == 0xc3 && static_cast<unsigned char>(json.out[at + 1]) == 0xa9) {
      ++at;
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " at " << at;
  }
}

}  // namespace
