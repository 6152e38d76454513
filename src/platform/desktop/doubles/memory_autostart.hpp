#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop/autostart/autostart.hpp"

namespace pemo::testing {

// Start-at-login double: one flag in memory; `fail` makes every call fail
// with that text and change nothing. Thread-safe.
class MemoryAutostart final : public Autostart {
 public:
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  void fail(std::optional<std::string> text);
  bool enabled() const;

 private:
  mutable std::mutex mu_;
  bool enabled_ = false;
  std::optional<std::string> error_;
};

}  // namespace pemo::testing
