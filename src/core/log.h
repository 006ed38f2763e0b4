// The console log: one message per line on standard output, each line flushed at once.
#pragma once

#include <iostream>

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
