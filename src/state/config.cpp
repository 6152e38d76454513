/*
 * Reads, writes and locates the user's configuration file, and moves old session tokens out of it.
 * Text goes through parse_json_text with the four member names checked for repeats, then
 * app_config_from_value accepts either an object keyed by kFields or an array in kFields order;
 * both forms fill the record through read_field. render produces both the compact page form and
 * the indented file form from one member sequence. load_config never fails and applies the
 * built-in defaults, and write_config serialises writers with a file-local mutex around
 * replace_file. migrate_legacy_tokens relies on the loader ignoring every member but the four, so
 * rewriting what it loads drops the tokens.
 */
#include "state/config.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "build_settings.hpp"
#include "platform/system/files.hpp"
#include "state/command_args.hpp"
#include "state/session.hpp"
#include "state/text.hpp"

namespace pemo {

namespace {

using nlohmann::json;

// This order is the file's member order, the index read_field switches on, and the element order
// of the array form; the first three are required.
constexpr std::array<std::string_view, 4> kFields = {"supabase_url", "supabase_anon_key", "consent_given",
                                                     "age_band"};

// Writes come from the main thread and from the runtime; one at a time keeps
// the last writer's record in the file.
std::mutex write_mu;

// The four members in declared order, with the separators of one form.
std::string render(const AppConfig& config, const char* open, const char* between, const char* colon,
                   const char* close) {
  // With "{", ",", ":", "}" and a record whose URL is "u", key "k", no consent and no age band,
  // the result is
  // {"supabase_url":"u","supabase_anon_key":"k","consent_given":false,"age_band":null}.
  std::string out = open;
  // Writes the separator except before the first member, then the quoted key and the colon; the
  // caller appends the value right after.
  const auto member = [&](std::string_view key, bool first) {
    if (!first) out += between;
    append_json_string(out, key);
    out += colon;
  };
  member(kFields[0], true);
  append_json_string(out, config.supabase_url);
  member(kFields[1], false);
  append_json_string(out, config.supabase_anon_key);
  member(kFields[2], false);
  out += config.consent_given ? "true" : "false";
  member(kFields[3], false);
  if (config.age_band) {
    append_json_string(out, *config.age_band);
  } else {
    out += "null";
  }
  out += close;
  return out;
}

// Null is accepted as none only for this member, so an explicit null and a missing key both leave
// age_band empty.
Result<std::optional<std::string>> read_age_band(const json& v) {
  using R = Result<std::optional<std::string>>;
  if (v.is_null()) return std::optional<std::string>();
  auto text = args::read_string(v);
  if (!text) return R::error(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Type-checks one member and stores it; `index` follows kFields.
Status read_field(std::size_t index, const json& v, AppConfig& config) {
  // Index 3, and any higher index, lands in default. A failed read returns before its member is
  // stored, but members stored earlier stay in `config`, which callers drop on error.
  switch (index) {
    case 0: {
      auto r = args::read_string(v);
      if (!r) return Status::error(r.error());
      config.supabase_url = std::move(*r);
      break;
    }
    case 1: {
      auto r = args::read_string(v);
      if (!r) return Status::error(r.error());
      config.supabase_anon_key = std::move(*r);
      break;
    }
    case 2: {
      auto r = args::read_bool(v);
      if (!r) return Status::error(r.error());
      config.consent_given = *r;
      break;
    }
    default: {
      auto r = read_age_band(v);
      if (!r) return Status::error(r.error());
      config.age_band = std::move(*r);
    }
  }
  return ok_status();
}

// Unknown members are ignored. Type errors come first, in kFields order, and missing members are
// checked only afterwards: {"consent_given":"yes"} gives the boolean mismatch text rather than
// missing field `supabase_url`.
Result<AppConfig> from_object(const json& object) {
  AppConfig config;
  // Needed because a member read with its default value cannot be told apart from one that was
  // absent.
  std::array<bool, 4> present{};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto it = object.find(std::string(kFields[i]));
    if (it == object.end()) continue;
    present[i] = true;
    if (auto read = read_field(i, *it, config); !read) return Result<AppConfig>::error(read.error());
  }
  // age_band may be left out; the first missing required member is named.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!present[i]) return Result<AppConfig>::error("missing field `" + std::string(kFields[i]) + "`");
  }
  return config;
}

// Only the first four elements are read, and they are read before the length is checked, so a
// wrong type among them is reported instead of a bad length. ["u","k",true] is accepted with no
// age band, while ["u","k"] gives "invalid length 2, expected struct AppConfig with 4 elements".
Result<AppConfig> from_array(const json& array) {
  AppConfig config;
  const std::size_t n = array.size();
  for (std::size_t i = 0; i < n && i < kFields.size(); ++i) {
    if (auto read = read_field(i, array[i], config); !read) return Result<AppConfig>::error(read.error());
  }
  if (n < 3 || n > 4) {
    return Result<AppConfig>::error("invalid length " + std::to_string(n) +
                                    ", expected struct AppConfig with 4 elements");
  }
  return config;
}

}  // namespace

Result<std::filesystem::path> config_folder(const Environment& env) {
  auto base = user_config_home(env);
  if (!base) return base;
  return *base / kAppIdentifier;
}

Result<std::filesystem::path> state_folder(const Environment& env) {
  auto base = user_state_home(env);
  if (!base) return base;
  return *base / kAppIdentifier;
}

// The folder is created on every call so that both reads and writes find it; a creation failure
// ends the call with that error.
Result<std::filesystem::path> config_path(const Environment& env) {
  using R = Result<std::filesystem::path>;
  auto folder = config_folder(env);
  if (!folder) return folder;
  if (auto created = create_folder(*folder); !created) return R::error(created.error());
  return *folder / "config.json";
}

AppConfig load_config(const Environment& env) {
  AppConfig config;
  // Each failed step leaves `config` at its defaults, so an unreadable file still yields consent
  // false, no age band, and the URL and key from the build settings.
  if (const auto path = config_path(env)) {
    if (const auto bytes = read_file(*path)) {
      if (auto parsed = parse_app_config(*bytes)) config = std::move(*parsed);
    }
  }
  return apply_config_defaults(std::move(config));
}

Status write_config(const Environment& env, const AppConfig& config) {
  const auto path = config_path(env);
  if (!path) return Status::error(path.error());
  // The path is resolved and the text rendered before the lock is taken, so the lock covers only
  // the replace.
  const std::string text = config_file_text(config);
  std::lock_guard lock(write_mu);
  return replace_file(*path, text);
}

void remove_stale_config_temporaries(const Environment& env) {
  const auto folder = config_folder(env);
  if (!folder) return;
  // replace_file's temporary names: the file's name, ".", then six
  // characters that GLib picks from letters and digits.
  remove_temporaries(*folder, "config.json.");
}

AppConfig apply_config_defaults(AppConfig config) {
  // is_blank treats malformed UTF-8 as not blank, so such a value is kept as it is.
  if (is_blank(config.supabase_url)) config.supabase_url = build::kBackendUrl;
  if (is_blank(config.supabase_anon_key)) config.supabase_anon_key = build::kBackendAnonKey;
  return config;
}

Result<AppConfig> parse_app_config(std::string_view bytes) {
  // Passing kFields makes a repeated configuration member a "duplicate field" error.
  const auto value = parse_json_text(bytes, kFields);
  if (!value) return Result<AppConfig>::error(value.error());
  return app_config_from_value(*value);
}

Result<AppConfig> app_config_from_value(const json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  // A value that is neither object nor array, such as a number, gets "invalid type: ..., expected
  // struct AppConfig".
  return Result<AppConfig>::error(args::invalid_type(value, "struct AppConfig"));
}

std::string app_config_to_json(const AppConfig& config) { return render(config, "{", ",", ":", "}"); }

std::string config_file_text(const AppConfig& config) {
  // Gives one member per line after a two-space indent, e.g. "{\n  \"supabase_url\": \"u\",\n
  // ...\n}".
  return render(config, "{\n  ", ",\n  ", ": ", "\n}");
}

void migrate_legacy_tokens(const Environment& env, CredentialStore& store, std::ostream& diagnostics) {
  const auto path = config_path(env);
  if (!path) return;
  const auto bytes = read_file(*path);
  if (!bytes) return;
  // No duplicate check here, and the tokens are read as plain string members; a missing or
  // non-string member becomes an empty text.
  const auto value = parse_json_text(*bytes);
  if (!value) return;
  const SessionTokens tokens{json_string_member(*value, "access_token"),
                             json_string_member(*value, "refresh_token")};
  // With no token to move, the file is left untouched.
  if (is_blank(tokens.access_token) && is_blank(tokens.refresh_token)) return;
  if (const auto stored = store_session(store, tokens); !stored) {
    // The file stays as it is, so the next start tries again.
    diagnostics << ("pemo: migrazione token legacy al keychain fallita: " + stored.error() + "\n")
                << std::flush;
    return;
  }
  // load_config keeps only the four known members, so the rewrite removes the tokens. The store
  // already holds them by this point, so a failed rewrite only leaves copies in the file.
  if (const auto written = write_config(env, load_config(env)); !written) {
    diagnostics << ("pemo: rimozione token legacy da config.json fallita: " + written.error() + "\n")
                << std::flush;
  }
}

}  // namespace pemo
