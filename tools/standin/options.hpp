#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

// The stand-in's command line. Pure; any thread.
namespace pemo::standin {

struct CliOptions {
  int port = -1;  // 0: any free port
  std::optional<std::string> admin_key;
  std::optional<std::string> data_file;
  std::optional<std::string> jwt_secret;  // none: a random key for this run
  std::int64_t token_ttl_s = 3600;
  std::optional<std::string> demo_password;  // none: the built-in default
  bool help = false;
};

extern const char* const kUsage;

// Reads the arguments after the program name; "--name value" and
// "--name=value" both work. An error text names the faulty argument.
Result<CliOptions> parse_cli(const std::vector<std::string>& args);

}  // namespace pemo::standin
