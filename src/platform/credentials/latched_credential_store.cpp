/*
 * Wraps another credential store so that, once a call fails with no_keyring set, that error is
 * remembered and every later read, write or remove returns it at once without reaching the wrapped
 * store. All three operations go through pass, which checks the remembered error under the mutex,
 * runs the call outside it and then records the first such failure.
 */
#include "platform/credentials/latched_credential_store.hpp"

namespace pemo {

template <typename T>
CredentialStore::Outcome<T> LatchedCredentialStore::pass(Failure step,
                                                         const std::function<Outcome<T>()>& call) {
  {
    std::lock_guard lock(mu_);
    if (refused_) {
      // Example: a remembered Unavailable stays Unavailable for a later write, while a remembered
      // Read failure becomes Write. The text is kept and no_keyring is true.
      const Failure kind = refused_->kind == Failure::Unavailable ? Failure::Unavailable : step;
      return Outcome<T>::failure(kind, refused_->text, true);
    }
  }
  // Not under the lock: the call may wait for a prompt.
  auto outcome = call();
  if (!outcome.ok() && outcome.error->no_keyring) {
    std::lock_guard lock(mu_);
    // Only the first latched failure is kept; one that finishes later does not replace it.
    if (!refused_) refused_ = outcome.error;
  }
  return outcome;
}

CredentialStore::Outcome<std::optional<std::string>> LatchedCredentialStore::read(
    const std::string& service, const std::string& account) {
  return pass<std::optional<std::string>>(Failure::Read, [&] { return inner_.read(service, account); });
}

CredentialStore::Outcome<bool> LatchedCredentialStore::write(const std::string& service,
                                                             const std::string& account,
                                                             const std::string& text) {
  return pass<bool>(Failure::Write, [&] { return inner_.write(service, account, text); });
}

CredentialStore::Outcome<bool> LatchedCredentialStore::remove(const std::string& service,
                                                              const std::string& account) {
  return pass<bool>(Failure::Delete, [&] { return inner_.remove(service, account); });
}

}  // namespace pemo
