#pragma once
#include "platform/credentials/credential_store.hpp"

namespace pemo {

// The credential store of the Linux desktop: the Secret Service (GNOME
// Keyring, KWallet, ...) on the session bus, through libsecret. Each entry is
// one item of the default collection with the attributes "service" and
// "account"; its secret is the text as given ("text/plain"). Entries are
// found by those two attributes in every collection, locked ones included.
// Blocking; any thread but the main one: a locked item or collection makes
// the service ask the user to unlock it (or to choose a password for a new
// keyring), and the call waits for that prompt. An entry is absent only when
// a search open to its collection finds nothing; one that stays locked is a
// failure. Each call gives up after `timeout_ms` milliseconds, closing a
// prompt still open; a prompt dismissed or given up is a failure marked
// `no_keyring`, like an unavailable store.
class SecretCredentialStore final : public CredentialStore {
 public:
  static constexpr unsigned kDefaultTimeoutMs = 120'000;

  explicit SecretCredentialStore(unsigned timeout_ms = kDefaultTimeoutMs) : timeout_ms_(timeout_ms) {}

  Outcome<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Outcome<bool> write(const std::string& service, const std::string& account,
                      const std::string& text) override;
  Outcome<bool> remove(const std::string& service, const std::string& account) override;

 private:
  unsigned timeout_ms_;
};

}  // namespace pemo
