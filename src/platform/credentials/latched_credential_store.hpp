#pragma once
#include <functional>
#include <mutex>
#include <optional>

#include "platform/credentials/credential_store.hpp"

namespace pemo {

// A credential store that asks for the keyring once per run: after a call of
// the wrapped store fails for lack of a keyring (`no_keyring`: no store, or
// its prompt dismissed or left unanswered), every later call fails the same
// way at once, without reaching the wrapped store, so the user never sees
// the same prompt twice in one run. That failure keeps its text; an
// unavailable store stays unavailable, any other becomes the failure of the
// later call's own step. Other failures pass through and are asked again.
// Thread-safe; a call already under way when the first failure comes may
// still prompt once more. Holds a reference to `inner`, which its owner
// keeps alive longer.
class LatchedCredentialStore final : public CredentialStore {
 public:
  explicit LatchedCredentialStore(CredentialStore& inner) : inner_(inner) {}

  Outcome<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Outcome<bool> write(const std::string& service, const std::string& account,
                      const std::string& text) override;
  Outcome<bool> remove(const std::string& service, const std::string& account) override;

 private:
  template <typename T>
  Outcome<T> pass(Failure step, const std::function<Outcome<T>()>& call);

  CredentialStore& inner_;
  std::mutex mu_;
  std::optional<Error> refused_;
};

}  // namespace pemo
