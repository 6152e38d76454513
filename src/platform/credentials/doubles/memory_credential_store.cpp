/*
 * Keeps entries in a map keyed by (service, account) under one mutex. Each call checks the
 * switched-on failures before it touches the map. Every read, write and remove adds to calls()
 * whether it fails or not, while only successful writes add to writes(). put and get reach the map
 * directly and skip the failures.
 */
#include "platform/credentials/doubles/memory_credential_store.hpp"

namespace pemo::testing {

CredentialStore::Outcome<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service,
                                                                                 const std::string& account) {
  using O = Outcome<std::optional<std::string>>;
  std::lock_guard lock(mu_);
  ++calls_;
  // The checks run in a fixed order: unavailable, then locked, then the per-operation error. So
  // with all three on, a read reports the unavailable text as Unavailable.
  if (unavailable_) return O::failure(Failure::Unavailable, *unavailable_, true);
  // A locked store reports a Read failure marked no_keyring, so even a missing entry is never read
  // as absent.
  if (locked_) return O::failure(Failure::Read, *locked_, true);
  if (read_error_) return O::failure(Failure::Read, *read_error_);
  const auto it = entries_.find({service, account});
  // A missing entry is a success with no text, not an error.
  if (it == entries_.end()) return O::success(std::nullopt);
  return O::success(it->second);
}

CredentialStore::Outcome<bool> MemoryCredentialStore::write(const std::string& service,
                                                            const std::string& account,
                                                            const std::string& text) {
  using O = Outcome<bool>;
  std::lock_guard lock(mu_);
  ++calls_;
  if (unavailable_) return O::failure(Failure::Unavailable, *unavailable_, true);
  if (locked_) return O::failure(Failure::Write, *locked_, true);
  if (write_error_) return O::failure(Failure::Write, *write_error_);
  // Replaces any earlier text; writes_ grows even when the text is unchanged.
  entries_[{service, account}] = text;
  ++writes_;
  return O::success(true);
}

CredentialStore::Outcome<bool> MemoryCredentialStore::remove(const std::string& service,
                                                             const std::string& account) {
  using O = Outcome<bool>;
  std::lock_guard lock(mu_);
  ++calls_;
  if (unavailable_) return O::failure(Failure::Unavailable, *unavailable_, true);
  if (locked_) return O::failure(Failure::Delete, *locked_, true);
  if (remove_error_) return O::failure(Failure::Delete, *remove_error_);
  // For a map, erase returns 0 or 1, so the result is false when the entry was absent.
  return O::success(entries_.erase({service, account}) > 0);
}

void MemoryCredentialStore::set_unavailable(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  unavailable_ = std::move(text);
}

void MemoryCredentialStore::fail_reads(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  read_error_ = std::move(text);
}

void MemoryCredentialStore::fail_writes(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  write_error_ = std::move(text);
}

void MemoryCredentialStore::fail_removes(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  remove_error_ = std::move(text);
}

void MemoryCredentialStore::lock(std::optional<std::string> refusal) {
  std::lock_guard lock(mu_);
  locked_ = std::move(refusal);
}

void MemoryCredentialStore::put(const std::string& service, const std::string& account, std::string text) {
  std::lock_guard lock(mu_);
  // Unlike write, put leaves writes_ and calls_ untouched.
  entries_[{service, account}] = std::move(text);
}

std::optional<std::string> MemoryCredentialStore::get(const std::string& service,
                                                      const std::string& account) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

int MemoryCredentialStore::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

int MemoryCredentialStore::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace pemo::testing
