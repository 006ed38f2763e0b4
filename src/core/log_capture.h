// Log output held back instead of written: the lines of work done ahead of its turn, written
// out in order once its turn comes.
#pragma once

#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

// One flushed piece of output and the stream it was written to: 'O' standard output (the
// log), 'E' standard error.
struct OutputPiece {
  char stream;
  std::string text;
};
using RecordedOutput = std::vector<OutputPiece>;

// A stream buffer that hands what is written to it to a sink, one piece per flush (a log line
// ends with a flush, so a piece is a line or the part of one written without a line end).
class RecordingBuffer : public std::streambuf {
 public:
  RecordingBuffer(char stream, std::function<void(char, std::string)> sink);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  char stream_;
  std::function<void(char, std::string)> sink_;
  std::string pending_;
};

// For its lifetime, what std::cout and std::cerr receive goes to the sink instead; the last
// unflushed output is handed over when it ends.
class RedirectOutput {
 public:
  explicit RedirectOutput(const std::function<void(char, std::string)>& sink);
  ~RedirectOutput();
  RedirectOutput(const RedirectOutput&) = delete;
  RedirectOutput& operator=(const RedirectOutput&) = delete;

 private:
  RecordingBuffer out_, err_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

// Records what std::cout and std::cerr receive during work(), and keeps the run's exit code
// out of it: nExitCode is as before afterwards, and *exitCode holds what work() set it to
// from 0 (0 when it set nothing).
int RecordOutput(RecordedOutput* output, int32_t* exitCode, const std::function<int()>& work);

// Writes recorded output to the streams it was written to, flushing each piece as it was.
void ReplayOutput(const RecordedOutput& output);

// Makes every log line from now on show the name shown where the name actual would appear: a
// page converted by a worker process works on files of its own, but its lines name the files
// that a run converting one page at a time uses.
void ShowNameAs(const std::string& actual, const std::string& shown);

// Forgets the names set by ShowNameAs (tests use it).
void ForgetShownNames();

// text with the names set by ShowNameAs replaced.
std::string WithShownNames(std::string text);
