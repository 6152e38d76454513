#include "manifest/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "build_settings.hpp"

namespace pemo {

namespace {
constexpr std::string_view kUpdatePath = "/storage/v1/object/public/downloads/desktop/latest.json";
}

std::string AppManifest::updater_endpoint() const {
  return plugins["updater"]["endpoints"][0].get<std::string>();
}
std::string AppManifest::updater_pubkey() const { return plugins["updater"]["pubkey"].get<std::string>(); }

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;  // no leading zeros
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  if (p != end) return std::nullopt;
  return v;
}

RgbaIcon default_icon() {
  // A teal drop with two eyes; the rim fades out for smooth edges.
  RgbaIcon icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const double dx = x + 0.5 - 8.0, dy = y + 0.5 - 8.5;
      const double d = std::sqrt(dx * dx + dy * dy * 1.1);
      const double coverage = std::clamp(7.2 - d, 0.0, 1.0);
      auto* px = &icon.rgba[static_cast<size_t>((y * 16 + x) * 4)];
      const bool eye = (y == 7 || y == 8) && (x == 5 || x == 10);
      px[0] = eye ? 255 : 0x2a;
      px[1] = eye ? 255 : 0x9d;
      px[2] = eye ? 255 : 0x8f;
      px[3] = static_cast<std::uint8_t>(std::lround(coverage * 255.0));
    }
  }
  return icon;
}

Result<AppManifest> build_app_context(const PageFiles& page_files) {
  return build_app_context(page_files, build::kBackendUrl, build::kUpdaterPubkey);
}

Result<AppManifest> build_app_context(const PageFiles& page_files, std::string_view backend_url,
                                      std::string_view updater_pubkey) {
  AppManifest m;
  m.product_name = "Pemo";
  m.version = kAppVersion;
  m.identifier = "com.belnox.pemo";
  m.windows = {WindowSettings{}};
  m.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(backend_url) + std::string(kUpdatePath)});
  updater["pubkey"] = std::string(updater_pubkey);
  m.plugins["updater"] = std::move(updater);
  const auto version = parse_semver(m.version);
  if (!version) return Result<AppManifest>::error("invalid package version " + m.version);
  m.package = PackageInfo{m.product_name, *version};
  m.default_window_icon = default_icon();
  m.page_files = &page_files;
  m.permissions = default_permission_list();
  return m;
}

}  // namespace pemo
