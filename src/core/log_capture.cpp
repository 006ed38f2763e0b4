// Log output held back and written out later.
#include "core/log_capture.h"

#include <iostream>
#include <utility>

#include "core/job_settings.h"

RecordingBuffer::RecordingBuffer(OutputStream stream,
                                 std::function<void(OutputStream, std::string)> sink)
    : stream_(stream), sink_(std::move(sink)) {}

RecordingBuffer::int_type RecordingBuffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize RecordingBuffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  return n;
}

int RecordingBuffer::sync() {
  if (!pending_.empty()) {
    std::string piece;
    piece.swap(pending_);
    sink_(stream_, std::move(piece));
  }
  return 0;
}

RedirectOutput::RedirectOutput(const std::function<void(OutputStream, std::string)>& sink)
    : out_(OutputStream::kStandardOutput, sink),
      err_(OutputStream::kStandardError, sink),
      oldOut_(std::cout.rdbuf(&out_)),
      oldErr_(std::cerr.rdbuf(&err_)) {}

RedirectOutput::~RedirectOutput() {
  out_.pubsync();
  err_.pubsync();
  std::cout.rdbuf(oldOut_);
  std::cerr.rdbuf(oldErr_);
}

int RecordOutput(RecordedOutput* output, int32_t* exitCode, const std::function<int()>& work) {
  const int32_t nExitCodeBefore = nExitCode;
  nExitCode = 0;
  int result = 0;
  {
    RedirectOutput redirect([output](OutputStream stream, std::string text) {
      output->push_back({stream, std::move(text)});
    });
    result = work();
  }
  *exitCode = nExitCode;
  nExitCode = nExitCodeBefore;
  return result;
}

void ReplayOutput(const RecordedOutput& output) {
  for (const OutputPiece& piece : output) {
    std::ostream& stream = piece.stream == OutputStream::kStandardError ? std::cerr : std::cout;
    stream << piece.text;
    stream.flush();
  }
}
