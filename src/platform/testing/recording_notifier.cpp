/*
 * A Notifier test double: show() records each title and body unless a failure text is set, in
 * which case it returns that error instead; every member locks one mutex.
 */
#include "platform/testing/recording_notifier.hpp"

namespace pemo::testing {

Status RecordingNotifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mu_);
  if (failure_) return Status::error(*failure_);
  shown_.push_back({title, body});
  return ok_status();
}

bool RecordingNotifier::available() {
  std::lock_guard lock(mu_);
  return available_;
}

std::vector<RecordingNotifier::Shown> RecordingNotifier::shown() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers read it outside the lock.
  return shown_;
}

void RecordingNotifier::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

void RecordingNotifier::set_available(bool on) {
  std::lock_guard lock(mu_);
  available_ = on;
}

}  // namespace pemo::testing
