/*
 * Records shown notifications under one mutex and either runs each outcome at once or, while
 * silent, keeps it for answer_kept. The activation handler and kept outcomes are copied out under
 * the lock and run outside it.
 */
#include "platform/desktop/doubles/recording_notifier.hpp"

namespace pemo::testing {

void RecordingNotifier::show(const std::string& title, const std::string& body, Done done) {
  Status outcome = ok_status();
  {
    std::lock_guard lock(mu_);
    // Silence is checked before failure, so a silent notifier records the notification even when a
    // failure is set.
    if (silent_) {
      shown_.push_back({title, body});
      kept_.push_back(std::move(done));
      return;
    }
    if (failure_) {
      outcome = Status::error(*failure_);
    } else {
      shown_.push_back({title, body});
    }
  }
  // Runs after the lock is released, so a done that calls back into the notifier does not
  // deadlock.
  if (done) done(std::move(outcome));
}

void RecordingNotifier::on_activated(Activated fn) {
  std::lock_guard lock(mu_);
  activated_ = std::move(fn);
}

void RecordingNotifier::activate(const std::string& activation_token) {
  Activated fn;
  {
    std::lock_guard lock(mu_);
    fn = activated_;
  }
  if (fn) fn(activation_token);
}

bool RecordingNotifier::available() {
  std::lock_guard lock(mu_);
  return available_;
}

std::vector<RecordingNotifier::Shown> RecordingNotifier::shown() const {
  std::lock_guard lock(mu_);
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

void RecordingNotifier::set_silent(bool on) {
  std::lock_guard lock(mu_);
  silent_ = on;
}

std::size_t RecordingNotifier::answer_kept(const Status& outcome) {
  std::vector<Done> kept;
  {
    std::lock_guard lock(mu_);
    // Swapped out first, so outcomes kept while these run wait for the next call.
    kept.swap(kept_);
  }
  for (auto& done : kept)
    if (done) done(outcome);
  return kept.size();
}

}  // namespace pemo::testing
