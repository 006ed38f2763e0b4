// Runs in hostile surroundings: a device, a named pipe or a folder where the result or a page
// file would go or where the input should be, result names as long as a name may be, a log
// that cannot be written, inputs private to their owner. Whatever the run meets, it never
// writes through or over something that is not a file, never waits on its input, and a run
// that does not succeed leaves nothing at the result path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "multipage/multipage_run.h"
#include "support/live_run.h"
#include "support/test_env.h"
#include "support/tiff_fixture.h"

namespace {

struct stat StatOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) info.st_mode = 0;
  return info;
}

// A document of two bilevel pages at 200 dpi: conversion mode converts it, split mode splits it.
bool WriteTwoPages(const std::string& path) {
  return fixture::WriteTiff(path, {multipage::Bilevel200(40, 1), multipage::Bilevel200(44, 2)});
}

// A page that colour mode "0" at 300 dpi takes as it is: the run copies it.
bool WriteConformingPage(const std::string& path) {
  return fixture::WriteTiff(path, {fixture::BilevelPage(64, 48, 300)});
}

// The things a path may name besides a file and a link.
enum class Kind { kNamedPipe, kDevice, kFolder };

const char* KindWords(Kind kind) {
  switch (kind) {
    case Kind::kNamedPipe:
      return "a named pipe";
    case Kind::kDevice:
      return "a device";
    case Kind::kFolder:
      return "a folder";
  }
  return "";
}

// Makes one at path (a device: the same as /dev/null, which needs root); false when the
// system refuses.
bool MakeNode(Kind kind, const std::string& path) {
  switch (kind) {
    case Kind::kNamedPipe:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::kDevice:
      return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    case Kind::kFolder:
      return ::mkdir(path.c_str(), 0700) == 0;
  }
  return false;
}

// The run to its end. A run that has not ended after a generous while is waiting on
// something: it gets SIGTERM, and later SIGKILL. Returns the signals that had to be sent.
std::vector<int> FinishOrEnd(testenv::LiveRun& run) {
  std::atomic<bool> ended{false};
  std::vector<int> sent;
  std::thread watchdog([&] {
    for (int sig : {SIGTERM, SIGKILL}) {
      for (int tenth = 0; tenth < 300 && !ended; ++tenth) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (ended) return;
      sent.push_back(sig);
      run.Signal(sig);
    }
  });
  run.Finish();
  ended = true;
  watchdog.join();
  return sent;
}

}  // namespace

// A named pipe, a device or a folder at the result path (and at the page file's name in split
// mode) is refused before anything is written, with a line that says what is there, and left
// as it is: copy, conversion and split modes.
TEST(HostileSurroundings, ResultPathThatIsNotAFileIsRefusedAndLeftAlone) {
  const struct {
    const char* name;
    bool conforming;  // the input is copied, not converted
    bool split;       // split mode, the page file of page 1 being the thing
  } modes[] = {{"copy", true, false}, {"conversion", false, false}, {"split", false, true}};
  for (const auto& mode : modes) {
    for (Kind kind : {Kind::kNamedPipe, Kind::kDevice, Kind::kFolder}) {
      SCOPED_TRACE(std::string(mode.name) + ", " + KindWords(kind));
      testenv::TempDir work, tmp;
      const std::string in = work.File("in.tif");
      ASSERT_TRUE(mode.conforming ? WriteConformingPage(in) : WriteTwoPages(in));
      const std::string node = work.File(mode.split ? "page1.tif" : "out.tif");
      if (!MakeNode(kind, node)) {
        ASSERT_EQ(kind, Kind::kDevice) << "cannot make " << node;
        continue;  // devices need root
      }
      const struct stat before = StatOf(node);
      const std::vector<std::string> args =
          mode.split ? std::vector<std::string>{in, work.File("page%d.tif"), "split_tiff"}
                     : std::vector<std::string>{in, node, "x", "x", "0", "300"};

      testenv::LiveRun run(args, {{"TMPDIR", tmp.path()}});
      ASSERT_TRUE(run.started());
      EXPECT_EQ(FinishOrEnd(run), std::vector<int>{}) << run.log();

      EXPECT_EQ(run.exitStatus(), 1) << run.log();
      const std::string line = mode.split ? std::string("The page file is ") + KindWords(kind) +
                                                ", not a file, the split stopped: " + node + "\n"
                                          : std::string("The result path is ") + KindWords(kind) +
                                                ", not a file, nothing was done: " + node + "\n";
      EXPECT_NE(run.log().find(line), std::string::npos) << run.log();
      const struct stat after = StatOf(node);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      std::vector<std::string> left = {"in.tif", mode.split ? "page1.tif" : "out.tif"};
      if (mode.split) left.insert(left.begin() + 1, "page0.tif");  // complete before it
      EXPECT_EQ(work.List(), left);
      EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
    }
  }
}

// Inputs that are not files, among them ones that would keep a reader waiting for ever (a
// named pipe nobody writes to, one whose writer says nothing, a terminal): each is refused at
// once, without waiting, with a line that says what it is, and the run fails leaving nothing
// at the result path. A run that waits instead gets SIGTERM after a generous while (the way
// a batch engine ends it), then SIGKILL, and fails the test either way.
TEST(HostileSurroundings, InputThatIsNotAFileIsRefusedWithoutWaiting) {
  const struct {
    const char* name;
    const char* input;  // the input's name in the working folder
    Kind kind;
    const char* written;  // what the test has written into the pipe it holds open; null: none
  } cases[] = {
      {"named pipe without a writer", "in.tif", Kind::kNamedPipe, nullptr},
      {"named pipe whose writer says nothing", "in.tif", Kind::kNamedPipe, ""},
      {"named pipe that delivers a page", "in.tif", Kind::kNamedPipe, "page"},
      {"named pipe as an image", "in.png", Kind::kNamedPipe, ""},
      {"terminal", "in.tif", Kind::kDevice, nullptr},
      {"terminal as an image", "in.jpg", Kind::kDevice, nullptr},
      {"folder", "in.tif", Kind::kFolder, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::TempDir work, tmp, pages;
    const std::string in = work.File(c.input);
    int held = -1;  // the test's own end of the pipe, or the terminal's master
    if (c.kind == Kind::kDevice) {
      // A terminal's other end that nobody types into: a read there waits for ever.
      held = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::grantpt(held), 0);
      ASSERT_EQ(::unlockpt(held), 0);
      ASSERT_EQ(::symlink(::ptsname(held), in.c_str()), 0);
    } else {
      ASSERT_TRUE(MakeNode(c.kind, in));
    }
    if (c.written != nullptr) {
      held = ::open(in.c_str(), O_RDWR | O_CLOEXEC);  // never waits, and keeps a writer there
      ASSERT_GE(held, 0);
      if (std::string(c.written) == "page") {
        const std::string page = pages.File("page.tif");
        ASSERT_TRUE(WriteConformingPage(page));
        const std::string bytes = fixture::ReadFileBytes(page);
        ASSERT_EQ(::write(held, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      }
    }
    const std::string out = work.File("out.tif");
    ASSERT_TRUE(fixture::WriteFileBytes(out, "an old result"));
    const std::vector<std::string> before = work.List();

    testenv::LiveRun run({in, out, "x", "x", "0", "300"}, {{"TMPDIR", tmp.path()}});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(FinishOrEnd(run), std::vector<int>{}) << run.log();
    if (held >= 0) ::close(held);

    EXPECT_EQ(run.exitStatus(), 1) << run.log();
    EXPECT_EQ(run.log(), testenv::SettingsLog(in, out, "0", 300) + "The input is " +
                             KindWords(c.kind) + ", not a file, nothing was done: " + in + "\n");
    std::vector<std::string> expected = before;
    expected.erase(std::find(expected.begin(), expected.end(), "out.tif"));
    EXPECT_EQ(work.List(), expected);
    EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
  }
}

// Result names of 255 bytes, the most a name may hold, in copy, conversion and split modes: the
// run succeeds with its usual log, and nothing but the result is left.
TEST(HostileSurroundings, ResultNamesAsLongAsANameMayBeWork) {
  const std::string longName = std::string(251, 'o') + ".tif";
  const struct {
    const char* name;
    bool conforming;
    bool split;
  } modes[] = {{"copy", true, false}, {"conversion", false, false}, {"split", false, true}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    testenv::TempDir work, tmp;
    const std::string in = work.File("in.tif");
    ASSERT_TRUE(mode.conforming ? WriteConformingPage(in) : WriteTwoPages(in));
    // Split mode: the pattern's "%d" becomes one digit, so each page name has 254 bytes.
    const std::string out =
        work.File(mode.split ? std::string(248, 'p') + "%d.tif" + "x" : longName);
    const std::vector<std::string> args =
        mode.split ? std::vector<std::string>{in, out, "split_tiff"} : multipage::Args(in, out);

    const testenv::RunResult run = testenv::RunProgram(args, "", {{"TMPDIR", tmp.path()}});

    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    if (mode.split) {
      const std::string page0 = std::string(248, 'p') + "0.tifx";
      const std::string page1 = std::string(248, 'p') + "1.tifx";
      EXPECT_EQ(work.List(), (std::vector<std::string>{"in.tif", page0, page1}));
    } else {
      EXPECT_EQ(work.List(), (std::vector<std::string>{"in.tif", longName}));
      EXPECT_EQ(fixture::CountDirectories(out), mode.conforming ? 1 : 2);
      if (!mode.conforming) {
        EXPECT_EQ(testenv::CountLinesStartingWith(run.out, "Result: "), 2) << run.out;
      }
    }
    EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
  }
}

// A libtiff message about a long path keeps the system's words at its end, whatever the
// path's length: here an input of about 1000 bytes that does not exist.
TEST(HostileSurroundings, LibtiffReasonIsNeverCutOffALongPath) {
  testenv::TempDir work, tmp;
  std::string folder = work.path();
  for (char c = 'a'; c < 'f'; ++c) {
    folder += "/" + std::string(200, c);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  const std::string in = folder + "/in.tif";
  const std::string out = folder + "/out.tif";

  const testenv::RunResult run =
      testenv::RunProgram({in, out, "x", "x", "0", "300"}, "", {{"TMPDIR", tmp.path()}});

  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("\nError in module TIFFOpen; " + in + ": No such file or directory\n"),
            std::string::npos)
      << run.out;
}

namespace {

// Runs the program through the shell with shellSetup before it (a umask, a redirection of
// standard output given as "> FILE").
testenv::RunResult RunInShell(const std::string& shellSetup, const std::string& redirect,
                              const std::vector<std::string>& args, const std::string& tmp) {
  std::vector<std::string> all = {"-c", shellSetup + "\nexec \"$0\" \"$@\" " + redirect,
                                  TIFFNORM_EXE};
  all.insert(all.end(), args.begin(), args.end());
  return testenv::RunProgram(all, "", {{"TMPDIR", tmp}}, "/bin/sh");
}

}  // namespace

// A log that cannot be written (standard output on a full device) fails the run, which then
// leaves nothing at the result path and no temporary file: copy, conversion and split modes.
TEST(HostileSurroundings, LogThatCannotBeWrittenFailsTheRun) {
  const struct {
    const char* name;
    bool conforming;
    bool split;
  } modes[] = {{"copy", true, false}, {"conversion", false, false}, {"split", false, true}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    testenv::TempDir work, tmp;
    const std::string in = work.File("in.tif");
    ASSERT_TRUE(mode.conforming ? WriteConformingPage(in) : WriteTwoPages(in));
    const std::vector<std::string> args =
        mode.split ? std::vector<std::string>{in, work.File("page%d.tif"), "split_tiff"}
                   : multipage::Args(in, work.File("out.tif"));

    const testenv::RunResult run = RunInShell("", "> /dev/full", args, tmp.path());

    EXPECT_EQ(run.exitCode, 1) << run.err;
    if (!mode.split) {
      EXPECT_EQ(work.List(), std::vector<std::string>{"in.tif"});
    }
    EXPECT_EQ(testenv::ListTree(tmp.path()), std::vector<std::string>{});
  }
}

// The result, and each page file, has the input's mode less the umask, as cp gives a copy: a
// scan private to its owner stays private.
TEST(HostileSurroundings, ResultHasTheInputsModeLessTheUmask) {
  const struct {
    mode_t input;
    const char* umask;
    mode_t result;
  } rows[] = {{0600, "022", 0600}, {0644, "077", 0600}, {0664, "002", 0664}, {0640, "027", 0640}};
  const struct {
    const char* name;
    bool conforming;
    bool split;
  } modes[] = {{"copy", true, false}, {"conversion", false, false}, {"split", false, true}};
  for (const auto& row : rows) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(mode.name) + ", umask " + row.umask + ", input " +
                   std::to_string(row.input));
      testenv::TempDir work, tmp;
      const std::string in = work.File("in.tif");
      ASSERT_TRUE(mode.conforming ? WriteConformingPage(in) : WriteTwoPages(in));
      ASSERT_EQ(::chmod(in.c_str(), row.input), 0);
      const std::vector<std::string> args =
          mode.split ? std::vector<std::string>{in, work.File("page%d.tif"), "split_tiff"}
                     : multipage::Args(in, work.File("out.tif"));

      const testenv::RunResult run =
          RunInShell(std::string("umask ") + row.umask, "", args, tmp.path());

      ASSERT_EQ(run.exitCode, 0) << run.out;
      for (const std::string& name : work.List()) {
        if (name == "in.tif") continue;
        EXPECT_EQ(StatOf(work.File(name)).st_mode & 07777, row.result) << name;
      }
      EXPECT_EQ(work.List().size(), mode.split ? 3u : 2u);
    }
  }
}
