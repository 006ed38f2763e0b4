// The console log's paths: where a file is written and how the log names it.
#include "core/log.h"

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>>& PathsShown() {
  static std::vector<std::pair<std::string, std::string>>* const paths =
      new std::vector<std::pair<std::string, std::string>>;
  return *paths;
}

}  // namespace

void ShowPathInLogAs(const std::string& written, const std::string& shown) {
  if (!written.empty() && written != shown) PathsShown().emplace_back(written, shown);
}

std::string PathsAsShownInLog(std::string text) {
  for (const auto& [written, shown] : PathsShown()) {
    for (size_t at = text.find(written); at != std::string::npos;
         at = text.find(written, at + shown.size())) {
      text.replace(at, written.size(), shown);
    }
  }
  return text;
}

LogShowingPaths::LogShowingPaths() : target_(std::cout.rdbuf(this)) {}

LogShowingPaths::~LogShowingPaths() {
  sync();
  std::cout.rdbuf(target_);
}

LogShowingPaths::int_type LogShowingPaths::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  return c;
}

std::streamsize LogShowingPaths::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<size_t>(n));
  return n;
}

int LogShowingPaths::sync() {
  if (pending_.empty()) return target_->pubsync();
  const std::string text = PathsAsShownInLog(std::move(pending_));
  pending_.clear();
  const auto size = static_cast<std::streamsize>(text.size());
  const bool written = target_->sputn(text.data(), size) == size;
  return target_->pubsync() == 0 && written ? 0 : -1;
}
