/*
 * Keeps the session tokens and the device id in the credential store and caches the session within
 * the process. Two process-wide Guarded slots, built on first use and never freed, hold the cached
 * session and the last persist error; each access takes only that slot's mutex to copy or replace
 * the value. The store functions turn store failures into prefixed texts through store_error.
 * current_access_token reads the cache first and fills it from the store on a miss.
 */
#include "state/session.hpp"

#include <mutex>

#include "platform/core/random_id.hpp"
#include "state/text.hpp"

namespace pemo {

namespace {

// Service and account names shared by every store call.
constexpr const char* kService = "pemo";
constexpr const char* kSessionAccount = "session";
constexpr const char* kDeviceIdAccount = "device_id";

// A value and the mutex that guards it; the value stays empty until it is first set.
template <typename T>
struct Guarded {
  std::mutex mu;
  std::optional<T> value;
};

// Never destroyed: runtime threads may still use them while the process
// exits.
Guarded<SessionTokens>& session_cache() {
  static auto* cache = new Guarded<SessionTokens>;
  return *cache;
}
Guarded<std::string>& persist_error() {
  static auto* error = new Guarded<std::string>;
  return *error;
}

// The store's text behind the prefix of the step that failed; an entry that
// could not be opened has the same prefix for every step.
std::string store_error(const CredentialStore::Error& error, const char* step_prefix) {
  // An Unavailable failure while writing the session gives "keychain non disponibile: " plus the
  // store's text; any other kind gets the step's own prefix.
  const char* prefix =
      error.kind == CredentialStore::Failure::Unavailable ? "keychain non disponibile: " : step_prefix;
  return prefix + error.text;
}

}  // namespace

void cache_session(SessionTokens tokens) {
  auto& cache = session_cache();
  std::lock_guard lock(cache.mu);
  cache.value = std::move(tokens);
}

void clear_cached_session() {
  auto& cache = session_cache();
  std::lock_guard lock(cache.mu);
  cache.value.reset();
}

std::optional<SessionTokens> cached_session() {
  auto& cache = session_cache();
  std::lock_guard lock(cache.mu);
  // A copy is returned, so the caller uses the tokens after the lock is released.
  return cache.value;
}

void record_persist_error(std::optional<std::string> text) {
  auto& error = persist_error();
  std::lock_guard lock(error.mu);
  error.value = std::move(text);
}

std::optional<std::string> read_persist_error() {
  auto& error = persist_error();
  std::lock_guard lock(error.mu);
  return error.value;
}

std::string session_json(const SessionTokens& tokens) {
  std::string out = "{\"access_token\":";
  append_json_string(out, tokens.access_token);
  out += ",\"refresh_token\":";
  append_json_string(out, tokens.refresh_token);
  out += '}';
  return out;
}

Result<std::optional<SessionTokens>> load_stored_session(CredentialStore& store) {
  using R = Result<std::optional<SessionTokens>>;
  const auto read = store.read(kService, kSessionAccount);
  if (!read.ok()) return R::error(store_error(*read.error, "lettura token dal keychain fallita: "));
  // The outer layer tells whether the read worked and the inner one whether the entry exists. A
  // missing or non-string member becomes empty, and a blank access token counts as no session even
  // when a refresh token is present.
  if (!read.value->has_value()) return std::optional<SessionTokens>();
  const auto parsed = parse_json_text(**read.value);
  if (!parsed) return R::error(parsed.error());
  SessionTokens tokens{json_string_member(*parsed, "access_token"),
                       json_string_member(*parsed, "refresh_token")};
  if (is_blank(tokens.access_token)) return std::optional<SessionTokens>();
  return std::optional<SessionTokens>(std::move(tokens));
}

Status store_session(CredentialStore& store, const SessionTokens& tokens) {
  const auto written = store.write(kService, kSessionAccount, session_json(tokens));
  if (!written.ok())
    return Status::error(store_error(*written.error, "scrittura token nel keychain fallita: "));
  return ok_status();
}

Status delete_stored_session(CredentialStore& store) {
  const auto removed = store.remove(kService, kSessionAccount);
  if (!removed.ok())
    return Status::error(store_error(*removed.error, "rimozione token dal keychain fallita: "));
  return ok_status();
}

Result<std::string> load_or_create_device_id(CredentialStore& store) {
  using R = Result<std::string>;
  const auto read = store.read(kService, kDeviceIdAccount);
  if (!read.ok()) return R::error(store_error(*read.error, "lettura device_id dal keychain fallita: "));
  // A blank stored id is replaced. If storing the new id fails it is not returned, so the next
  // call creates another one.
  if (read.value->has_value() && !is_blank(**read.value)) return **read.value;
  std::string id = random_uuid_v4();
  const auto written = store.write(kService, kDeviceIdAccount, id);
  if (!written.ok())
    return R::error(store_error(*written.error, "scrittura device_id nel keychain fallita: "));
  return id;
}

std::optional<std::string> current_access_token(CredentialStore& store) {
  // The cached access token is moved out of the copy returned by cached_session, not out of the
  // cache.
  if (auto cached = cached_session()) return std::move(cached->access_token);
  auto stored = load_stored_session(store);
  // Store errors and malformed text both end as none. Only a found session fills the cache, so
  // after a miss the store is read again next time.
  if (!stored || !stored->has_value()) return std::nullopt;
  cache_session(**stored);
  return (*stored)->access_token;
}

}  // namespace pemo
