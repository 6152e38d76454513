/*
 * Keeps the start-at-login flag in memory behind one mutex; while a failure text is set, enable,
 * disable and is_enabled return it as an error and leave the flag unchanged.
 */
#include "platform/desktop/doubles/memory_autostart.hpp"

namespace pemo::testing {

Status MemoryAutostart::enable() {
  std::lock_guard lock(mu_);
  if (error_) return Status::error(*error_);
  enabled_ = true;
  return ok_status();
}

Status MemoryAutostart::disable() {
  std::lock_guard lock(mu_);
  if (error_) return Status::error(*error_);
  enabled_ = false;
  return ok_status();
}

Result<bool> MemoryAutostart::is_enabled() {
  std::lock_guard lock(mu_);
  if (error_) return Result<bool>::error(*error_);
  return enabled_;
}

// An empty optional clears the failure, so later calls succeed again.
void MemoryAutostart::fail(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  error_ = std::move(text);
}

bool MemoryAutostart::enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

}  // namespace pemo::testing
