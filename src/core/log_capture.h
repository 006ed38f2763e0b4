// Log output held back instead of written: the lines of work done ahead of its turn, written
// out in order once its turn comes.
#pragma once

#include <cstdint>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

// The stream a piece of output was written to: standard output (the log) or standard error.
enum class OutputStream : uint8_t { kStandardOutput, kStandardError };

// One flushed piece of output and the stream it was written to.
struct OutputPiece {
  OutputStream stream;
  std::string text;
};
using RecordedOutput = std::vector<OutputPiece>;

// A stream buffer that hands what is written to it to a sink, one piece per flush (a log line
// ends with a flush, so a piece is a line or the part of one written without a line end).
class RecordingBuffer : public std::streambuf {
 public:
  RecordingBuffer(OutputStream stream, std::function<void(OutputStream, std::string)> sink);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  OutputStream stream_;
  std::function<void(OutputStream, std::string)> sink_;
  std::string pending_;
};

// For its lifetime, what std::cout and std::cerr receive goes to the sink instead; the last
// unflushed output is handed over when it ends.
class RedirectOutput {
 public:
  explicit RedirectOutput(const std::function<void(OutputStream, std::string)>& sink);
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
