/*
 * Reads environment variables through getenv and finds the user's configuration folder from such
 * an Environment.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace pemo {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> user_config_home(const Environment& env) {
  // Follows the XDG rule that a relative XDG_CONFIG_HOME is ignored: "conf" falls through to HOME,
  // giving "/home/u/.config" when HOME is "/home/u".
  if (const auto xdg = env.get("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  const auto home = env.get("HOME");
  if (!home || home->empty()) {
    return Result<std::filesystem::path>::error("cartella di configurazione sconosciuta: HOME non impostata");
  }
  return std::filesystem::path(*home) / ".config";
}

}  // namespace pemo
