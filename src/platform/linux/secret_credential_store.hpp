#pragma once
#include "platform/credential_store.hpp"

namespace pemo {

// The credential store of the Linux desktop: the Secret Service (GNOME
// Keyring, KWallet, ...) on the session bus, through libsecret. Each entry is
// one item of the default collection with the attributes "service" and
// "account"; its secret is the text as given ("text/plain"). Blocking; any
// thread; a locked collection may make the service ask the user to unlock it.
class SecretCredentialStore final : public CredentialStore {
 public:
  Outcome<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Outcome<bool> write(const std::string& service, const std::string& account,
                      const std::string& text) override;
  Outcome<bool> remove(const std::string& service, const std::string& account) override;
};

}  // namespace pemo
