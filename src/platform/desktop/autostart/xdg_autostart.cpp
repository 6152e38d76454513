/*
 * Writes, removes and reads back an XDG autostart desktop entry. enable checks that the executable
 * path is known, absolute, valid UTF-8 and free of NUL bytes. It then builds the entry text with
 * GKeyFile (Type, Name, quoted Exec, Terminal false), creates the autostart folder and replaces
 * the file. disable deletes the file, and is_enabled loads it and checks Hidden and
 * X-GNOME-Autostart-enabled. Each method recomputes the path from the environment through
 * entry_path.
 */
#include "platform/desktop/autostart/xdg_autostart.hpp"

#include <glib.h>

#include <memory>
#include <system_error>

#include "platform/system/files.hpp"

namespace pemo {

namespace {

constexpr const char* kGroup = "Desktop Entry";
// Any of these characters in an argument forces double quotes around it; an empty argument is
// quoted too.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

struct KeyFileDeleter {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Takes ownership of error and frees it; a null error yields a fixed text.
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "errore sconosciuto";
  g_clear_error(&error);
  return text;
}

// A boolean key, or `fallback` when it is absent or not a boolean.
bool boolean_key(GKeyFile* file, const char* key, bool fallback) {
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
  if (error != nullptr) {
    g_clear_error(&error);
    return fallback;
  }
  return value != FALSE;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  // Example: /opt/My App/pemo has a space and becomes "/opt/My App/pemo"; /usr/bin/pemo%1 has no
  // reserved character, stays unquoted and becomes /usr/bin/pemo%%1.
  const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (const char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // Doubled whether or not the argument is quoted, so no % is read as a field code.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string autostart_entry_text(std::string_view app_name, const std::filesystem::path& executable) {
  KeyFile file(g_key_file_new());
  const std::string name(app_name);
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", name.c_str());
  // The key file's own escaping (backslash, line breaks) applies on top of
  // the Exec quoting, as desktop entries require.
  g_key_file_set_string(file.get(), kGroup, "Exec", quote_exec_argument(executable.native()).c_str());
  g_key_file_set_boolean(file.get(), kGroup, "Terminal", FALSE);
  gsize length = 0;
  gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
  // The GLib buffer is copied using the returned length, then freed.
  std::string text(data, length);
  g_free(data);
  return text;
}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  auto base = user_config_home(env_);
  // The lookup's failure is passed on unchanged.
  if (!base) return base;
  return *base / "autostart" / (file_id_ + ".desktop");
}

Status XdgAutostart::enable() {
  constexpr const char* kPrefix = "attivazione avvio automatico fallita: ";
  const auto path = entry_path();
  if (!path) return Status::error(kPrefix + path.error());
  // Checked after the path, so a failing config-folder lookup is reported first.
  if (!executable_) return Status::error(kPrefix + executable_.error());
  const std::string& exe = executable_->native();
  if (!executable_->is_absolute()) {
    return Status::error(std::string(kPrefix) + "percorso del programma non assoluto: " + exe);
  }
  // Desktop entries are UTF-8; another path could not be read back.
  if (!g_utf8_validate(exe.data(), static_cast<gssize>(exe.size()), nullptr) || exe.find('\0') != exe.npos) {
    // The NUL check matters because c_str() would cut the path short when it is written.
    return Status::error(std::string(kPrefix) + "percorso del programma non in UTF-8");
  }
  if (auto made = create_folder(path->parent_path()); !made) return Status::error(kPrefix + made.error());
  if (auto written = replace_file(*path, autostart_entry_text(app_name_, *executable_)); !written) {
    return Status::error(kPrefix + written.error());
  }
  return ok_status();
}

Status XdgAutostart::disable() {
  constexpr const char* kPrefix = "disattivazione avvio automatico fallita: ";
  const auto path = entry_path();
  if (!path) return Status::error(kPrefix + path.error());
  std::error_code ec;
  // Removing a file that is not there is not an error here, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return Status::error(kPrefix + path->string() + ": " + ec.message());
  return ok_status();
}

Result<bool> XdgAutostart::is_enabled() {
  using R = Result<bool>;
  constexpr const char* kPrefix = "lettura avvio automatico fallita: ";
  const auto path = entry_path();
  if (!path) return R::error(kPrefix + path.error());
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  // Tested before ec, so a missing entry means "not enabled" rather than a read failure.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return R::error(kPrefix + path->string() + ": " + ec.message());
  KeyFile file(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), path->c_str(), G_KEY_FILE_NONE, &error)) {
    return R::error(kPrefix + path->string() + ": " + take_message(error));
  }
  // Example: Hidden=true gives false whatever the other key says; neither key present gives true;
  // X-GNOME-Autostart-enabled=false gives false.
  return !boolean_key(file.get(), "Hidden", false) &&
         boolean_key(file.get(), "X-GNOME-Autostart-enabled", true);
}

}  // namespace pemo
