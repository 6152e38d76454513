#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifier.hpp"

namespace pemo::testing {

// Notifier double: records what was shown; can be made to fail or to have
// no server. Thread-safe.
class RecordingNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  Status show(const std::string& title, const std::string& body) override;
  bool available() override;

  std::vector<Shown> shown() const;
  // Text of the failure of every show(); none: success.
  void fail_with(std::optional<std::string> text);
  void set_available(bool on);

 private:
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
  std::optional<std::string> failure_;
  bool available_ = true;
};

}  // namespace pemo::testing
