#pragma once
#include <optional>
#include <string>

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

}  // namespace pemo
