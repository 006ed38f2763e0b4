// One ordered pipeline that converts the pages of a document several at once and gives
// exactly what converting them one at a time gives: the same log lines, exit code and result.
//
//   prepare  serial, in this process, ahead of the page in turn: the caller makes a page's
//            file (holding back its lines and nExitCode) and adds the page (Add).
//   convert  concurrent: an added page goes to a worker, a child process that converts it and
//            reports back one ReportPiece at a time (StartLast); a worker then waits for
//            the next page, so that a page finds the previous one's memory already mapped.
//   take up  serial, strictly in page order (TakeUpNext): the page's held-back lines, then
//            its child's report replayed and its page appended to the result where the
//            report says; a page without a child converts in this process at its turn.
//   discard  at a fallback (Discard, and at the pipeline's end) the pages not taken up go
//            without a trace: their workers finish and end, their files are deleted, their
//            lines never shown; the waiting workers end too.
// Every child the pipeline starts is in one place: a page's child in pages_, or waiting_; and
// every temporary file of a page in it is named by its entry in pages_ (its page file, and
// ConvertedPageOf while it has a child), from the page's Add until it is taken up or
// discarded.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "platform/child_process.h"

// A page from its preparation until it is taken up or discarded.
struct PipelinePage {
  int number = 0;                     // its place among the pages, from 1
  std::string sPageFile;              // the page's file; deleted when the page leaves the pipeline
  std::string sShownName;             // how the log names the page's file
  RecordedOutput heldBack;            // the lines of its preparation, shown at its turn
  int32_t heldBackExitCode = 0;       // what its preparation set nExitCode to
  std::optional<ChildProcess> child;  // its worker; none: it converts here at its turn
};

class PagePipeline {
 public:
  // Pages are appended to sFileResult as ConvertImageOnDemand(page, sFileResult, nPageCount)
  // appends them.
  PagePipeline(std::string sFileResult, int32_t nPageCount);
  // Discards what is left.
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // Adds a prepared page after the others; it owns its file from now on.
  void Add(PipelinePage page);
  // Hands the last page added to a worker (see above), its file renamed to sChildFile (the same
  // name, or one no other page has) while the child has it. False when children are no
  // longer allowed or none starts: the page keeps its file and converts here at its turn.
  bool StartLast(const std::string& sChildFile);
  // Whether a further page may be prepared and converted ahead of its turn: children are
  // allowed, the last page added (if any) has one, and fewer than atOnce pages are in them.
  bool RoomAhead(int32_t atOnce) const;
  bool Empty() const { return pages_.empty(); }
  // Whether the next page in turn has a child converting it.
  bool NextInChild() const { return pages_.front().child.has_value(); }
  // The pages in order, each with its worker and its files; the workers that wait.
  const std::deque<PipelinePage>& Pages() const { return pages_; }
  const std::vector<ChildProcess>& Waiting() const { return waiting_; }

  // Shows the next page's held-back lines and applies its nExitCode (once).
  void ShowNextHeldBack();
  // Takes up the next page in turn (see above) and deletes its files. A child that ended
  // without its whole report is logged as a failed conversion ("The conversion of the page
  // ended abnormally: <how>") and sets nExitCode to 1; an exception the child met outside
  // the imaging library is thrown again here.
  void TakeUpNext();
  // Drops every page not taken up, without a trace; logs nothing, leaves nExitCode alone.
  void Discard();

 private:
  std::string ConvertedPageOf(const PipelinePage& page) const;
  std::optional<ChildProcess> TakeWorker();
  void TakeUpReport(PipelinePage& page);

  std::string sFileResult_;
  int32_t nPageCount_;
  std::deque<PipelinePage> pages_;
  std::vector<ChildProcess> waiting_;  // workers between pages
};

// The kinds of piece a child's report is made of; each piece is its kind, its payload's length
// and its payload.
enum class ReportPiece : uint8_t {
  kStandardOutput,  // a flushed piece of the log
  kStandardError,   // a flushed piece of standard error
  kExitCode,        // nExitCode so far (4 bytes)
  kAppendHere,      // the converted page is written: append it here, between the lines
  kThrown,          // an exception from outside the imaging library, with its text
  kDone,            // the page is done
};
