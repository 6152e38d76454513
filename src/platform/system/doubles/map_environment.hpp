/*
 * Environment for tests built from a map or a brace list of pairs; get() answers from the public
 * vars map, which a test may also change directly between calls.
 */
#pragma once
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "platform/system/environment.hpp"

namespace pemo::testing {

// Environment for tests: the variables of a map. Not thread-safe.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> vars) : vars(std::move(vars)) {}
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars(vars) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  // Public and unguarded: change it only while no other thread calls get().
  std::map<std::string, std::string> vars;
};

}  // namespace pemo::testing
