#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/desktop/autostart/autostart.hpp"
#include "platform/system/environment.hpp"

namespace pemo {

// Start at login through the XDG autostart folder: a desktop entry
// "<file_id>.desktop" in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)
// whose Exec line is the program's absolute path alone. The folder is looked
// up at every call; the entry is replaced atomically. Holds a reference to
// `env`, which the owner keeps alive longer.
class XdgAutostart final : public Autostart {
 public:
  // `executable` is the program's path, or why it is unknown (enable then
  // fails with that text).
  XdgAutostart(const Environment& env, std::string file_id, std::string app_name,
               Result<std::filesystem::path> executable)
      : env_(env),
        file_id_(std::move(file_id)),
        app_name_(std::move(app_name)),
        executable_(std::move(executable)) {}

  Status enable() override;
  Status disable() override;
  // True when the entry exists and is not marked hidden (the desktop
  // entry's way of saying deleted) or switched off by the desktop's
  // settings.
  Result<bool> is_enabled() override;

  // The entry's path for the current environment.
  Result<std::filesystem::path> entry_path() const;

 private:
  const Environment& env_;
  std::string file_id_;
  std::string app_name_;
  Result<std::filesystem::path> executable_;
};

// One argument of an Exec line: quoted with double quotes when it holds a
// reserved character, with ", `, $ and \ escaped by a backslash, and every
// "%" doubled (field codes). The result is the Exec value before the
// key-file string escaping. Pure.
std::string quote_exec_argument(std::string_view argument);

// The whole desktop entry text for `executable`. Pure.
std::string autostart_entry_text(std::string_view app_name, const std::filesystem::path& executable);

}  // namespace pemo
