#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace pemo {

// One grant of a platform command: only from the program's own page
// ("local" context) and only to the windows matching the patterns.
struct AllowedCommand {
  bool local_only = true;
  std::vector<std::string> windows{"main"};
};

// Which platform commands ("plugin:NAME|command") the page may call.
struct PermissionList {
  std::map<std::string, std::vector<AllowedCommand>> allowed;  // ascending key bytes
  std::map<std::string, std::vector<AllowedCommand>> denied;
  std::vector<std::string> opener_url_patterns;  // "*" stands for any run of characters
};

PermissionList default_permission_list();

// "*" matches any run of characters, everything else itself. Pure.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Checks one platform command from the page. `from_own_page` is true when
// the caller is the page served from the program's own files. Returns an
// error text when the call is refused.
Status check_platform_command(const PermissionList& list, std::string_view key, std::string_view window_label,
                              bool from_own_page, const nlohmann::json& args);

}  // namespace pemo
