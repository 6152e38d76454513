#pragma once
#include <optional>
#include <string>

#include "platform/credential_store.hpp"
#include "platform/result.hpp"

namespace pemo {

struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
  bool operator==(const SessionTokens&) const = default;
};

// Process-wide session cache and last credential-store failure, each behind
// its own lock; safe from any thread.
void cache_session(SessionTokens tokens);
void clear_cached_session();
std::optional<SessionTokens> cached_session();
void record_persist_error(std::optional<std::string> text);
std::optional<std::string> read_persist_error();

// Credential store service "pemo", accounts "session" and "device_id".
// Blocking; any thread. Error texts carry the Italian prefix of each failure.
Result<std::optional<SessionTokens>> load_stored_session(CredentialStore& store);
Status store_session(CredentialStore& store, const SessionTokens& tokens);
Status delete_stored_session(CredentialStore& store);
Result<std::string> load_or_create_device_id(CredentialStore& store);
// Cache, else the stored session (which then fills the cache); failures dropped.
std::optional<std::string> current_access_token(CredentialStore& store);

}  // namespace pemo
