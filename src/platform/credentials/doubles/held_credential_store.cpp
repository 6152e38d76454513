/*
 * Gates every store call on the held flag. While held, a call counts itself, wakes any test
 * waiting in wait_for_held_calls, and waits until let_go clears the flag or let_one_go grants a
 * pass. It then reaches the inner store after the lock is released.
 */
#include "platform/credentials/doubles/held_credential_store.hpp"

namespace pemo::testing {

void HeldCredentialStore::wait_while_held() {
  std::unique_lock lock(mu_);
  // Calls made while the store is not held are not counted in held_calls_.
  if (!held_) return;
  ++held_calls_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !held_ || passes_ > 0; });
  // A pass is spent only while the store is still held. Passes left over after let_go remain, so
  // after a later hold that many calls go straight through.
  if (held_) --passes_;
}

CredentialStore::Outcome<std::optional<std::string>> HeldCredentialStore::read(const std::string& service,
                                                                               const std::string& account) {
  wait_while_held();
  return inner_.read(service, account);
}

CredentialStore::Outcome<bool> HeldCredentialStore::write(const std::string& service,
                                                          const std::string& account,
                                                          const std::string& text) {
  wait_while_held();
  return inner_.write(service, account, text);
}

CredentialStore::Outcome<bool> HeldCredentialStore::remove(const std::string& service,
                                                           const std::string& account) {
  wait_while_held();
  return inner_.remove(service, account);
}

void HeldCredentialStore::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void HeldCredentialStore::let_go() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  cv_.notify_all();
}

void HeldCredentialStore::let_one_go() {
  {
    std::lock_guard lock(mu_);
    // Passes add up: two let_one_go calls before any call let two calls through.
    ++passes_;
  }
  cv_.notify_all();
}

bool HeldCredentialStore::wait_for_held_calls(int n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return held_calls_ >= n; });
}

}  // namespace pemo::testing
