#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system/environment.hpp"

namespace pemo::testing {

// Environment variables held in a map, set by the test. Thread-safe.
class FakeEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, std::string value);
  void unset(const std::string& name);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> vars_;
};

}  // namespace pemo::testing
