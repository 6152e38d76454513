#pragma once
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/page_files.hpp"
#include "manifest/permissions.hpp"
#include "platform/result.hpp"

namespace pemo {

// The application's version: shown by the page, sent with every state upload.
inline constexpr const char* kAppVersion = "1.11.7";

// Settings of one window; every value not listed is the shell's default.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = "Pemo";
  double width = 800.0;  // logical pixels
  double height = 800.0;
  bool centered = false;  // no position: the system places the window
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool javascript_disabled = false;
};

// 8-bit RGBA pixels, row by row.
struct RgbaIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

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

// The default window icon: our own 16 x 16 art with soft (partly
// transparent) edges.
RgbaIcon default_icon();

}  // namespace pemo
