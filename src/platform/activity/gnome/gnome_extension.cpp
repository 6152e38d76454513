#include "platform/activity/gnome/gnome_extension.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/system/files.hpp"

namespace pemo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShellSchema = "org.gnome.shell";
// Set, the shell loads extensions made for other versions too.
constexpr const char* kVersionCheckOff = "disable-extension-version-validation";
constexpr const char* kTrackingOff = ": tracciamento della finestra attiva spento su questo desktop";

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The metadata.json of the copy in `folder` as JSON; discarded (not an
// object) when unreadable or malformed.
nlohmann::json read_metadata(const fs::path& folder) {
  const auto text = read_file(folder / "metadata.json");
  if (!text) return nlohmann::json::value_t::discarded;
  auto meta = nlohmann::json::parse(*text, nullptr, false);
  return meta.is_object() ? meta : nlohmann::json(nlohmann::json::value_t::discarded);
}

// Whether `meta`'s "shell-version" names GNOME Shell `shell_major`, as the
// shell checks it: the major ("48"), or one of its releases ("48.1"); for
// the old numbering ("3.38") any entry of that major.
bool lists_shell(const nlohmann::json& meta, int shell_major) {
  if (!meta.is_object()) return false;
  const auto shells = meta.find("shell-version");
  if (shells == meta.end() || !shells->is_array()) return false;
  const std::string major = std::to_string(shell_major);
  return std::any_of(shells->begin(), shells->end(), [&](const nlohmann::json& v) {
    return v.is_string() && (v == major || v.get<std::string>().rfind(major + ".", 0) == 0);
  });
}

// Whether the copy in `folder` is ours, at least as new as the program's and
// made for `shell_major`.
bool copy_is_current(const fs::path& folder, int shell_major) {
  const auto meta = read_metadata(folder);
  if (!meta.is_object()) return false;
  const auto uuid = meta.find("uuid");
  const auto version = meta.find("version");
  if (uuid == meta.end() || *uuid != kGnomeExtensionUuid) return false;
  if (version == meta.end() || !version->is_number() || version->get<double>() < kGnomeExtensionVersion) {
    return false;
  }
  return lists_shell(meta, shell_major);
}

Status fail(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Status::error(what + " " + path.string() + ": " + ec.message());
}

// Writes the form into a new folder beside `target` and puts it in place:
// renamed when there is none, exchanged with the old one otherwise.
Status put_in_place(const fs::path& target, const GnomeExtensionForm& form) {
  const fs::path parent = target.parent_path();
  if (auto st = create_folder(parent); !st) return st;
  const fs::path fresh = parent / (target.filename().string() + ".new-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(fresh, ec);
  if (auto st = create_folder(fresh); !st) return st;
  auto cleanup = [&] { fs::remove_all(fresh, ec); };
  for (const auto& [name, text] :
       {std::pair{"extension.js", form.extension_js}, std::pair{"metadata.json", form.metadata_json}}) {
    if (auto st = replace_file(fresh / name, text, 0644); !st) {
      cleanup();
      return st;
    }
  }
  const bool exists = fs::exists(fs::symlink_status(target, ec));
  const int flags = exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
    const std::error_code why(errno, std::generic_category());
    cleanup();
    return fail("impossibile sostituire l'estensione in", target, why);
  }
  if (exists) cleanup();  // `fresh` now holds the old copy
  return ok_status();
}

std::vector<std::string> strv(GSettings* settings, const char* key) {
  std::vector<std::string> out;
  gchar** values = g_settings_get_strv(settings, key);
  for (gchar** v = values; v != nullptr && *v != nullptr; ++v) out.emplace_back(*v);
  g_strfreev(values);
  return out;
}

// The running shell's major version: its D-Bus property, else its program.
std::optional<int> running_shell_major() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      std::optional<int> major;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        major = shell_major_version(g_variant_get_string(value, nullptr));
      }
      g_variant_unref(value);
      g_variant_unref(reply);
      if (major) return major;
    }
  }
  gchar* out = nullptr;
  gint status = 0;
  const gchar* argv[] = {"gnome-shell", "--version", nullptr};
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, &out, nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  std::optional<int> major = out != nullptr ? shell_major_version(out) : std::nullopt;
  g_free(out);
  return major;
}

fs::path user_data_home(const Environment& env) {
  if (const auto xdg = env.get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return *xdg;
  return fs::path(env.get("HOME").value_or("")) / ".local" / "share";
}

std::vector<fs::path> system_data_dirs(const Environment& env) {
  std::string dirs = env.get("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::vector<fs::path> out;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto colon = std::min(dirs.find(':', start), dirs.size());
    const fs::path dir = dirs.substr(start, colon - start);
    if (dir.is_absolute()) out.push_back(dir / "gnome-shell" / "extensions");
    start = colon + 1;
  }
  return out;
}

}  // namespace

std::optional<int> shell_major_version(std::string_view text) {
  const auto digit = std::find_if(text.begin(), text.end(),
                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (digit == text.end()) return std::nullopt;
  int major = 0;
  for (auto it = digit; it != text.end() && std::isdigit(static_cast<unsigned char>(*it)) && major < 100000;
       ++it) {
    major = major * 10 + (*it - '0');
  }
  return major;
}

bool gnome_extension_fits(const fs::path& folder, int shell_major) {
  return lists_shell(read_metadata(folder), shell_major);
}

ExtensionSwitch extension_switch(const ShellExtensionSettings& settings, std::string_view uuid) {
  if (settings.user_extensions_disabled) return ExtensionSwitch::user_extensions_off;
  if (has(settings.disabled, uuid)) return ExtensionSwitch::disabled_by_user;
  return has(settings.enabled, uuid) ? ExtensionSwitch::enabled : ExtensionSwitch::enable;
}

Result<ExtensionInstall> install_gnome_extension(const fs::path& user_extensions,
                                                 const std::vector<fs::path>& system_extensions,
                                                 int shell_major) {
  using R = Result<ExtensionInstall>;
  const fs::path target = user_extensions / kGnomeExtensionUuid;
  std::error_code ec;
  const bool user_copy = fs::exists(fs::symlink_status(target, ec));
  if (user_copy && copy_is_current(target, shell_major)) return ExtensionInstall::current;
  if (!user_copy) {
    // The shell loads the first system-wide copy it finds, and only when
    // that one lists it; a user copy goes before all of them.
    for (const auto& dir : system_extensions) {
      if (!fs::exists(fs::symlink_status(dir / kGnomeExtensionUuid, ec))) continue;
      if (gnome_extension_fits(dir / kGnomeExtensionUuid, shell_major)) return ExtensionInstall::system_wide;
      break;
    }
  }
  if (auto st = put_in_place(target, gnome_extension_form(shell_major)); !st) return R::error(st.error());
  return user_copy ? ExtensionInstall::replaced : ExtensionInstall::installed;
}

void GnomeExtensionSetup::prepare(std::ostream& diagnostics) {
  const auto major = running_shell_major();
  if (!major) {
    diagnostics << ("pemo: versione di GNOME Shell sconosciuta" + std::string(kTrackingOff) + "\n")
                << std::flush;
    return;
  }
  prepare_gnome_extension(env_, *major, diagnostics);
}

void prepare_gnome_extension(const Environment& env, int shell_major, std::ostream& diagnostics) {
  // One line in one piece.
  const auto say = [&](const std::string& text) { diagnostics << ("pemo: " + text + "\n") << std::flush; };
  const std::string off = kTrackingOff;
  const fs::path user_extensions = user_data_home(env) / "gnome-shell" / "extensions";
  const auto installed = install_gnome_extension(user_extensions, system_data_dirs(env), shell_major);
  if (!installed) return say("installazione dell'estensione GNOME fallita: " + installed.error());

  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      schemas != nullptr ? g_settings_schema_source_lookup(schemas, kShellSchema, TRUE) : nullptr;
  GSettings* settings = schema != nullptr ? g_settings_new(kShellSchema) : nullptr;
  // The shell refuses the copy it finds (a system-wide one only when that
  // fits) when it is made for other shells, unless the user turned the
  // shell's version check off.
  const bool fits = *installed == ExtensionInstall::system_wide ||
                    gnome_extension_fits(user_extensions / kGnomeExtensionUuid, shell_major);
  const bool check_off = settings != nullptr && g_settings_schema_has_key(schema, kVersionCheckOff) &&
                         g_settings_get_boolean(settings, kVersionCheckOff);
  const bool refused = !fits && !check_off;
  if (schema != nullptr) g_settings_schema_unref(schema);
  if (!refused && (*installed == ExtensionInstall::installed || *installed == ExtensionInstall::replaced)) {
    // GNOME on Wayland reads extension folders only when the shell starts.
    say("estensione GNOME di Pemo installata: la finestra attiva si legge dal prossimo accesso");
  }
  if (settings == nullptr) return say("impostazioni di GNOME Shell assenti" + off);
  ShellExtensionSettings read;
  read.user_extensions_disabled = g_settings_get_boolean(settings, "disable-user-extensions");
  read.enabled = strv(settings, "enabled-extensions");
  read.disabled = strv(settings, "disabled-extensions");
  const ExtensionSwitch choice = extension_switch(read, kGnomeExtensionUuid);
  if (refused && (choice == ExtensionSwitch::enable || choice == ExtensionSwitch::enabled)) {
    // Never enabled only to be refused; one that is enabled already stays as
    // the user's list has it.
    say("estensione GNOME di Pemo non adatta a GNOME Shell " + std::to_string(shell_major) + off);
    g_object_unref(settings);
    return;
  }
  switch (choice) {
    case ExtensionSwitch::enabled:
      break;
    case ExtensionSwitch::enable: {
      std::vector<const gchar*> list;
      for (const auto& uuid : read.enabled) list.push_back(uuid.c_str());
      list.push_back(kGnomeExtensionUuid);
      list.push_back(nullptr);
      if (!g_settings_set_strv(settings, "enabled-extensions", list.data())) {
        say("attivazione dell'estensione GNOME fallita: enabled-extensions non scrivibile");
      }
      g_settings_sync();  // written before the session may end
      break;
    }
    case ExtensionSwitch::user_extensions_off:
      say("estensioni di GNOME disattivate dall'utente" + off);
      break;
    case ExtensionSwitch::disabled_by_user:
      say("estensione GNOME di Pemo disattivata dall'utente" + off);
      break;
  }
  g_object_unref(settings);
}

}  // namespace pemo
