#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials/credential_store.hpp"

namespace pemo::testing {

// Credential store held in memory. Each kind of failure can be switched on
// with the text the store reports; `unavailable` makes every call fail to
// open the entry (a store that is not there: `no_keyring`). `lock` plays a
// locked keyring whose unlock prompt the user dismisses: every call fails
// for its step with that text, marked `no_keyring`, and nothing is read as
// absent. Thread-safe.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Outcome<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Outcome<bool> write(const std::string& service, const std::string& account,
                      const std::string& text) override;
  Outcome<bool> remove(const std::string& service, const std::string& account) override;

  // None switches the failure off again.
  void set_unavailable(std::optional<std::string> text);
  void fail_reads(std::optional<std::string> text);
  void fail_writes(std::optional<std::string> text);
  void fail_removes(std::optional<std::string> text);
  void lock(std::optional<std::string> refusal);

  // Direct access to the entries, bypassing the failures.
  void put(const std::string& service, const std::string& account, std::string text);
  std::optional<std::string> get(const std::string& service, const std::string& account) const;
  // Successful writes so far.
  int writes() const;
  // Calls of read, write and remove so far, failed ones included.
  int calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> entries_;
  std::optional<std::string> unavailable_, read_error_, write_error_, remove_error_, locked_;
  int writes_ = 0;
  int calls_ = 0;
};

}  // namespace pemo::testing
