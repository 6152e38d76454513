#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/notifications/notifier.hpp"

namespace pemo::testing {

// Notifier double: records what was shown; can be made to fail, to have no
// server, or to be silent (a service that never answers: outcomes wait
// until the test hands them out). Outcomes run on the calling thread.
// Thread-safe.
class RecordingNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  void show(const std::string& title, const std::string& body, Done done) override;
  bool available() override;
  void on_activated(Activated fn) override;
  // As a click on a shown notification: runs the handler, on this thread.
  void activate(const std::string& activation_token);

  std::vector<Shown> shown() const;
  // Text of the failure of every show(); none: success.
  void fail_with(std::optional<std::string> text);
  void set_available(bool on);
  // While silent, outcomes are kept instead of run.
  void set_silent(bool on);
  // Runs the kept outcomes with `outcome`; returns how many there were.
  std::size_t answer_kept(const Status& outcome);

 private:
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
  std::optional<std::string> failure_;
  bool available_ = true;
  bool silent_ = false;
  std::vector<Done> kept_;
  Activated activated_;
};

}  // namespace pemo::testing
