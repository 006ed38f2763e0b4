// The console log: one message per line on standard output, each line flushed at once.
#pragma once

#include <iostream>
#include <streambuf>
#include <string>

// Writes the pieces of one message, then ends and flushes the line.
template <typename... Pieces>
void LogLine(const Pieces&... pieces) {
  ((std::cout << pieces), ...);
  std::cout << std::endl;
}

// Writes the pieces without a line end; the next output continues the same line.
template <typename... Pieces>
void LogPiece(const Pieces&... pieces) {
  ((std::cout << pieces), ...);
  std::cout.flush();
}

// Writes one message to standard error, for the few messages that do not belong in the log.
template <typename... Pieces>
void LogToStderr(const Pieces&... pieces) {
  ((std::cerr << pieces), ...);
  std::cerr.flush();
}

// How the log names a file is kept apart from where the run writes it: the result, and the
// files named after it, are written in a private folder and put in place at the end, but the
// log names them as if written at the result path itself. From now on every log line shows
// shown where the text written would appear.
void ShowPathInLogAs(const std::string& written, const std::string& shown);

// text with the paths set by ShowPathInLogAs shown as the log shows them.
std::string PathsAsShownInLog(std::string text);

// For its lifetime, what std::cout receives reaches the stream it had before with the paths
// shown as ShowPathInLogAs set them, one flushed piece (a log line) at a time.
class LogShowingPaths : public std::streambuf {
 public:
  LogShowingPaths();
  ~LogShowingPaths() override;
  LogShowingPaths(const LogShowingPaths&) = delete;
  LogShowingPaths& operator=(const LogShowingPaths&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* target_;
  std::string pending_;
};
