#pragma once
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/credentials/credential_store.hpp"

namespace pemo {

struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
  bool operator==(const SessionTokens&) const = default;
};

// Process-wide session cache and last credential-store failure, each behind
// its own lock, held only to copy or replace the value; safe from any thread.
// Both are empty at start and live as long as the process.
void cache_session(SessionTokens tokens);
void clear_cached_session();
std::optional<SessionTokens> cached_session();
void record_persist_error(std::optional<std::string> text);
std::optional<std::string> read_persist_error();

// Credential store service "pemo", accounts "session" and "device_id".
// Blocking; any thread; no lock of ours is held during store access. Every
// store failure is an Italian prefix naming the step followed by the store's
// own text ("keychain non disponibile: ..." when the entry cannot be opened).

// The stored session; none when nothing is stored or the stored access token
// is blank. A stored text that is not JSON gives the JSON reader's text alone.
Result<std::optional<SessionTokens>> load_stored_session(CredentialStore& store);
// Stores {"access_token":..,"refresh_token":..} compactly; texts unchanged.
Status store_session(CredentialStore& store, const SessionTokens& tokens);
// Deletes the stored session; nothing stored is success too.
Status delete_stored_session(CredentialStore& store);
// The stored device id as stored; when absent or blank, a new random UUID v4
// is stored and given.
Result<std::string> load_or_create_device_id(CredentialStore& store);
// Cache, else the stored session (which then fills the cache); failures
// dropped without a word.
std::optional<std::string> current_access_token(CredentialStore& store);

// The compact JSON text kept in the "session" entry.
std::string session_json(const SessionTokens& tokens);

}  // namespace pemo
