#pragma once
#include <optional>
#include <string>

namespace pemo {

// The user's configuration, stored in "config.json".
struct AppConfig {
  std::string supabase_url;
  std::string supabase_anon_key;
  bool consent_given = false;
  std::optional<std::string> age_band;

  bool operator==(const AppConfig&) const = default;
};

}  // namespace pemo
