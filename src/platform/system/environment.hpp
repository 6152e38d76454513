#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/result.hpp"

namespace pemo {

// Read access to environment variables. Safe from any thread once start-up
// has finished loading ".env" (nothing sets variables after that).
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value, or none when it is not set.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The process environment (getenv).
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path (a relative one is to be ignored), else $HOME/.config. Not created.
// Any thread.
Result<std::filesystem::path> user_config_home(const Environment& env);

// The per-user state folder (data that outlives a run but is no
// configuration): $XDG_STATE_HOME when it is an absolute path, else
// $HOME/.local/state. Not created. Any thread.
Result<std::filesystem::path> user_state_home(const Environment& env);

}  // namespace pemo
