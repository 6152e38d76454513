/*
 * Keeps the test's variables in a map behind one mutex, so set() and unset() may run while other
 * threads call get(); get() returns a copy.
 */
#include "platform/system/doubles/fake_environment.hpp"

namespace pemo::testing {

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void FakeEnvironment::set(const std::string& name, std::string value) {
  std::lock_guard lock(mu_);
  // Replaces any earlier value of the name; unset() of an absent name does nothing.
  vars_[name] = std::move(value);
}

void FakeEnvironment::unset(const std::string& name) {
  std::lock_guard lock(mu_);
  vars_.erase(name);
}

}  // namespace pemo::testing
