/*
 * Forwards each credential call to the wrapped store inside the queue's run_blocking, with the
 * lambda assigning the outcome by reference.
 */
#include "platform/credentials/queue_aware_credential_store.hpp"

namespace pemo {

CredentialStore::Outcome<std::optional<std::string>> QueueAwareCredentialStore::read(
    const std::string& service, const std::string& account) {
  // Default-constructed so the lambda has something to assign into. It is read only after
  // run_blocking returns, so the call must have run by then or the default value is returned.
  Outcome<std::optional<std::string>> outcome;
  queue_.run_blocking([&] { outcome = inner_.read(service, account); });
  return outcome;
}

CredentialStore::Outcome<bool> QueueAwareCredentialStore::write(const std::string& service,
                                                                const std::string& account,
                                                                const std::string& text) {
  Outcome<bool> outcome;
  queue_.run_blocking([&] { outcome = inner_.write(service, account, text); });
  return outcome;
}

CredentialStore::Outcome<bool> QueueAwareCredentialStore::remove(const std::string& service,
                                                                 const std::string& account) {
  Outcome<bool> outcome;
  queue_.run_blocking([&] { outcome = inner_.remove(service, account); });
  return outcome;
}

}  // namespace pemo
