#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/permissions.hpp"
#include "platform/core/result.hpp"
#include "platform/desktop/icon.hpp"
#include "platform/desktop/window/page_files.hpp"
#include "platform/desktop/window/window_settings.hpp"
#include "state/app_version.hpp"

namespace pemo {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string product_name;
  SemVer version;
};

// The fixed description of the application; built once at start-up and
// immutable afterwards (safe to read from any thread).
struct AppManifest {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
  PackageInfo package;
  RgbaIcon default_window_icon;
  const PageFiles* page_files = nullptr;  // not owned; static storage
  PermissionList permissions;

  std::string updater_endpoint() const;
  std::string updater_pubkey() const;
};

// Reads "MAJOR.MINOR.PATCH"; none for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// Builds the manifest around the page's files. Runs on the manifest thread.
// `backend_url` and `updater_pubkey` are the build settings.
Result<AppManifest> build_app_context(const PageFiles& page_files);
Result<AppManifest> build_app_context(const PageFiles& page_files, std::string_view backend_url,
                                      std::string_view updater_pubkey);

// Our own art at `size` x `size` pixels, with soft (partly transparent)
// edges. Pure.
RgbaIcon render_icon(std::uint32_t size);

// The default window icon: the art at 16 x 16.
RgbaIcon default_icon();

// The pixel side of a PNG bundle icon named like "icons/32x32.png" or
// "icons/128x128@2x.png" (256); none for other files (.icns, .ico). Pure.
std::optional<std::uint32_t> bundle_icon_size(std::string_view file);

}  // namespace pemo
