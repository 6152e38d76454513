/*
 * Reads variables from the process environment and derives the per-user XDG configuration and
 * state folders from any Environment, falling back to HOME.
 */
#include "platform/system/environment.hpp"

#include <cstdlib>

namespace pemo {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, so a later change to the environment does not alter the returned value.
  return std::string(value);
}

namespace {

// $VARIABLE when it is an absolute path (a relative one is ignored), else
// $HOME joined with `fallback`.
Result<std::filesystem::path> xdg_folder(const Environment& env, const char* variable, const char* fallback,
                                         const char* missing_home) {
  // An empty or relative value fails is_absolute() and falls through to HOME.
  if (const auto xdg = env.get(variable); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  const auto home = env.get("HOME");
  // An empty HOME counts as unset and yields the caller's error text.
  if (!home || home->empty()) return Result<std::filesystem::path>::error(missing_home);
  // E.g. XDG_STATE_HOME unset and HOME=/home/u gives /home/u/.local/state.
  return std::filesystem::path(*home) / fallback;
}

}  // namespace

Result<std::filesystem::path> user_config_home(const Environment& env) {
  return xdg_folder(env, "XDG_CONFIG_HOME", ".config",
                    "cartella di configurazione sconosciuta: HOME non impostata");
}

Result<std::filesystem::path> user_state_home(const Environment& env) {
  return xdg_folder(env, "XDG_STATE_HOME", ".local/state",
                    "cartella di stato sconosciuta: HOME non impostata");
}

}  // namespace pemo
