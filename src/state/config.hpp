#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/system/environment.hpp"

namespace pemo {

// The user's configuration, stored in "config.json".
struct AppConfig {
  std::string supabase_url;
  std::string supabase_anon_key;
  bool consent_given = false;
  std::optional<std::string> age_band;

  bool operator==(const AppConfig&) const = default;
};

// Names the configuration folder inside the per-user configuration folder.
inline constexpr const char* kAppIdentifier = "com.belnox.pemo";

// The per-user configuration folder ($XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config) joined with the identifier; not created here.
Result<std::filesystem::path> config_folder(const Environment& env);

// The per-user state folder (see user_state_home) joined with the
// identifier; not created here.
Result<std::filesystem::path> state_folder(const Environment& env);

// config_folder, created with every missing parent, joined with
// "config.json". Blocking; any thread.
Result<std::filesystem::path> config_path(const Environment& env);

// The stored configuration with the built-in defaults applied. Never fails: a
// missing, unreadable or malformed file gives the empty configuration with
// the defaults, silently, and leaves the file as it is. Blocking; any thread.
AppConfig load_config(const Environment& env);

// Replaces "config.json" with the record in the file form; a crash leaves the
// old or the new file, never a mixture. Writers on any thread are serialised
// by one lock held for the write only. Error: the file system's text.
Status write_config(const Environment& env, const AppConfig& config);

// Removes the temporary files that a writer killed in the middle of
// write_config leaves beside "config.json" ("config.json." and six letters or
// digits). Other files are left alone; failures are ignored. Start-up only,
// before anything writes the file. Blocking.
void remove_stale_config_temporaries(const Environment& env);

// Blank URL or key (see is_blank) replaced by the built-in value; other
// values untouched. Pure.
AppConfig apply_config_defaults(AppConfig config);

// The file's reader: exactly one JSON value (object or array form), no
// byte-order mark, nothing but white space after it, nesting under 128
// levels, none of the four members twice. Pure.
Result<AppConfig> parse_app_config(std::string_view bytes);

// The same rules for a value the platform has already parsed (the `config`
// argument of save_config). Error texts name what was expected as
// "struct AppConfig" or "struct AppConfig with 4 elements". Pure.
Result<AppConfig> app_config_from_value(const nlohmann::json& value);

// Compact JSON of the record for the page (no white space, declared member
// order, `age_band` null when there is none). Pure.
std::string app_config_to_json(const AppConfig& config);

// The exact text of "config.json": two-space indent, declared member order,
// no line feed after the closing brace. Pure.
std::string config_file_text(const AppConfig& config);

// Moves session tokens left in an old-style "config.json" into the credential
// store and rewrites the file without them. Failures become one diagnostic
// line each on `diagnostics`; nothing of a token is ever written there. Runs
// once during start-up (on the local queue), before the first load.
void migrate_legacy_tokens(const Environment& env, CredentialStore& store, std::ostream& diagnostics);

}  // namespace pemo
