#pragma once
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activity/window_tracking.hpp"
#include "platform/core/result.hpp"
#include "platform/system/environment.hpp"

namespace pemo {

// Pemo's GNOME Shell extension (gnome-extension/), embedded in the program.
extern const char* const kGnomeExtensionUuid;  // "pemo-foreground@belnox.com", the same for both forms
extern const int kGnomeExtensionVersion;       // its metadata "version"

// One form of the extension: its two files' texts.
struct GnomeExtensionForm {
  const char* name;  // "legacy" (GNOME 43, 44) or "esm" (GNOME 45 and later)
  std::string_view extension_js;
  std::string_view metadata_json;
};

// The form that GNOME Shell `shell_major` loads.
GnomeExtensionForm gnome_extension_form(int shell_major);

// What installing into a user's extension folder did.
enum class ExtensionInstall {
  installed,   // there was no copy: one now, read by the shell at its next start
  replaced,    // an older copy (or one for another shell version) was replaced
  current,     // the user's copy is as new as the program's
  system_wide  // no user copy; one installed system-wide (by a package) fits and serves
};

// Puts the form for `shell_major` into `user_extensions`/<uuid>/ (created
// when missing) unless a copy there is already as new and fits that shell,
// or there is none there and the first of `system_extensions`/<uuid>/ that
// exists (the one the shell would load) fits that shell. A copy is replaced whole and atomically: the new
// folder is written beside it and exchanged with it in one rename. An unreadable or foreign metadata.json
// counts as older. Blocking; any thread.
Result<ExtensionInstall> install_gnome_extension(const std::filesystem::path& user_extensions,
                                                 const std::vector<std::filesystem::path>& system_extensions,
                                                 int shell_major);

// Whether GNOME Shell `shell_major` loads the copy in `folder`: its
// metadata.json "shell-version" lists that shell, as the shell checks it (the
// major, "48", or a release of it). Unreadable or malformed: no.
bool gnome_extension_fits(const std::filesystem::path& folder, int shell_major);

// What GNOME Shell's settings (org.gnome.shell) say of extensions.
struct ShellExtensionSettings {
  bool user_extensions_disabled = false;  // "disable-user-extensions"
  std::vector<std::string> enabled;       // "enabled-extensions"
  std::vector<std::string> disabled;      // "disabled-extensions"
};

// What to do with the settings: the extension enabled already, to be added
// to "enabled-extensions", or left off because the user said so (every user
// extension off, or ours disabled).
enum class ExtensionSwitch { enabled, enable, user_extensions_off, disabled_by_user };
ExtensionSwitch extension_switch(const ShellExtensionSettings& settings, std::string_view uuid);

// The major version in a GNOME Shell version text ("43.9", "GNOME Shell
// 46.0"); none when there is none.
std::optional<int> shell_major_version(std::string_view text);

// Installs and enables the extension for the user (see install_gnome_extension
// and extension_switch): data in $XDG_DATA_HOME (else ~/.local/share) and
// $XDG_DATA_DIRS (else /usr/local/share:/usr/share), settings through
// GSettings, the shell's version from the running shell (`ShellVersion` of
// org.gnome.Shell on the session bus) or else `gnome-shell --version`. Never
// changes "disable-user-extensions". The environment outlives the object.
// What GnomeExtensionSetup does once the shell's version is known: installs
// (see install_gnome_extension), then enables the extension unless the user
// said no or the shell would refuse the copy it finds (made for other
// shells, the shell's version check on). Each case that leaves the window
// untracked says so in one line on `diagnostics`. Blocking; main thread.
void prepare_gnome_extension(const Environment& env, int shell_major, std::ostream& diagnostics);

class GnomeExtensionSetup final : public WindowTrackingSetup {
 public:
  explicit GnomeExtensionSetup(const Environment& env) : env_(env) {}
  void prepare(std::ostream& diagnostics) override;

 private:
  const Environment& env_;
};

}  // namespace pemo
