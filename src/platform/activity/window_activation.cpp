#include "platform/activity/window_activation.hpp"

namespace pemo {

RetriedWindowActivation::RetriedWindowActivation(Attempt attempt, Clock& clock, std::ostream& diagnostics,
                                                 Timing timing)
    : attempt_(std::move(attempt)),
      clock_(clock),
      diagnostics_(diagnostics),
      timing_(timing),
      queue_(std::make_unique<ThreadSerialQueue>()) {}

// The queue goes first: it runs what was asked for, while the rest stands.
RetriedWindowActivation::~RetriedWindowActivation() { queue_.reset(); }

void RetriedWindowActivation::activate_own_window() {
  queue_->post([this] { run_once(); });
}

void RetriedWindowActivation::run_once() {
  const std::int64_t end = clock_.monotonic_ms() + timing_.limit_ms;
  for (;;) {
    const Result<bool> done = attempt_();
    if (!done) {
      diagnostics_ << "pemo: finestra non portata in primo piano: " << done.error() << "\n" << std::flush;
      return;
    }
    if (*done) return;
    if (clock_.monotonic_ms() >= end) {
      diagnostics_ << "pemo: finestra non portata in primo piano: il desktop non la mostra\n" << std::flush;
      return;
    }
    clock_.sleep_ms(timing_.pause_ms);
  }
}

}  // namespace pemo
