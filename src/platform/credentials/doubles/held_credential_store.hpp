#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/credentials/credential_store.hpp"

namespace pemo::testing {

// A credential store in front of `inner` whose calls, while it is held,
// wait like a keyring prompt left open until the test lets them go on;
// then they reach `inner`. Not held at first. Thread-safe. Holds a
// reference to `inner`, which the test keeps alive longer.
class HeldCredentialStore final : public CredentialStore {
 public:
  explicit HeldCredentialStore(CredentialStore& inner) : inner_(inner) {}

  Outcome<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Outcome<bool> write(const std::string& service, const std::string& account,
                      const std::string& text) override;
  Outcome<bool> remove(const std::string& service, const std::string& account) override;

  void hold();
  // Lets the waiting calls and every later one through.
  void let_go();
  // Lets one call through, now or the next to come; the rest stay held.
  void let_one_go();
  // Blocks the test until `n` calls in all have met the hold (counted from
  // the start; each waits, or went on if it was let go); false if `limit`
  // passed first.
  [[nodiscard]] bool wait_for_held_calls(int n, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void wait_while_held();

  CredentialStore& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int held_calls_ = 0;
  int passes_ = 0;  // calls that may go through while held
};

}  // namespace pemo::testing
