/*
 * Appends each URL it is asked to open, under a mutex; while a failure text is set, open_url
 * returns it as an error and records nothing.
 */
#include "platform/desktop/doubles/recording_url_opener.hpp"

namespace pemo::testing {

Status RecordingUrlOpener::open_url(const std::string& url) {
  std::lock_guard lock(mu_);
  if (error_) return Status::error(*error_);
  opened_.push_back(url);
  return ok_status();
}

void RecordingUrlOpener::fail(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  error_ = std::move(text);
}

std::vector<std::string> RecordingUrlOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

}  // namespace pemo::testing
