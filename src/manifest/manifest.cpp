/*
 * Assembles the fixed application manifest and supplies its helpers: a strict three-part version
 * reader, a painter for the window icon and a reader of bundle icon file names. build_app_context
 * fills in the names and icons, the updater endpoint made of the backend URL plus a fixed storage
 * path, and the default permissions. It fails only when its own version string does not read as
 * MAJOR.MINOR.PATCH. The manifest keeps a pointer to page_files, so the caller's PageFiles must
 * outlive it.
 */
#include "manifest/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "build_settings.hpp"

namespace pemo {

namespace {
// Appended to the backend URL with no separator added; the path brings its own leading slash.
constexpr std::string_view kUpdatePath = "/storage/v1/object/public/downloads/desktop/latest.json";
}

std::string AppManifest::updater_endpoint() const {
  // Reads back the first endpoint that build_app_context placed under plugins.
  return plugins["updater"]["endpoints"][0].get<std::string>();
}
std::string AppManifest::updater_pubkey() const { return plugins["updater"]["pubkey"].get<std::string>(); }

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // Each part needs a leading digit, so an empty part such as the middle one of "1..2" fails
    // here.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    // Example: "01.2.3" fails, while "0.2.3" passes because its lone zero is followed by a dot.
    if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;  // no leading zeros
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // A part above 2^64-1 makes from_chars report out of range, which fails the whole read.
    if (ec != std::errc()) return std::nullopt;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
  }
  // Trailing text such as "1.2.3-beta" fails, so pre-release and build suffixes are refused.
  if (p != end) return std::nullopt;
  return v;
}

namespace {

// How much of the pixel [x, x + 1) lies inside [from, to), all in pixels.
double overlap(double x, double from, double to) {
  // Example: x = 3, from = 2.5, to = 3.25 gives min(4, 3.25) - max(3, 2.5) = 0.25; a pixel wholly
  // outside gives a negative value that clamps to 0.
  return std::clamp(std::min(x + 1, to) - std::max(x, from), 0.0, 1.0);
}

}  // namespace

RgbaIcon render_icon(std::uint32_t size) {
  // A teal drop with two eyes, drawn on a 16-unit square; the rim fades out
  // over one pixel for smooth edges at every size.
  const double scale = size / 16.0;
  // Four bytes per pixel in R, G, B, A order, rows top to bottom; the size_t cast keeps size *
  // size * 4 from being computed in 32 bits.
  RgbaIcon icon{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4, 0)};
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      // Pixel centres are mapped onto the 16-unit grid around the point (8, 8.5); weighting dy by
      // 1.1 makes the drop slightly shorter than it is wide.
      const double dx = (x + 0.5) / scale - 8.0, dy = (y + 0.5) / scale - 8.5;
      const double d = std::sqrt(dx * dx + dy * dy * 1.1);
      // Half covered at 6.7 units from the middle, whatever the size.
      const double coverage = std::clamp((6.7 - d) * scale + 0.5, 0.0, 1.0);
      // Each eye is the unit square pair at columns 5 and 10, rows 7 and 8.
      const double eye_rows = overlap(y, 7 * scale, 9 * scale);
      const double eye = eye_rows * (overlap(x, 5 * scale, 6 * scale) + overlap(x, 10 * scale, 11 * scale));
      auto* px = &icon.rgba[(static_cast<size_t>(y) * size + x) * 4];
      const auto mix = [eye](double base) {
        // Each channel moves toward 255 by the eye's covered fraction: eye = 1 gives white, eye =
        // 0 leaves the teal base.
        return static_cast<std::uint8_t>(std::lround(base + (255.0 - base) * eye));
      };
      px[0] = mix(0x2a);
      px[1] = mix(0x9d);
      px[2] = mix(0x8f);
      // Only alpha carries the drop's outline; the colour is written on every pixel, even fully
      // transparent ones.
      px[3] = static_cast<std::uint8_t>(std::lround(coverage * 255.0));
    }
  }
  return icon;
}

RgbaIcon default_icon() { return render_icon(16); }

std::optional<std::uint32_t> bundle_icon_size(std::string_view file) {
  constexpr std::string_view kFolder = "icons/", kPng = ".png";
  if (!file.starts_with(kFolder) || !file.ends_with(kPng)) return std::nullopt;
  std::string_view name = file.substr(kFolder.size(), file.size() - kFolder.size() - kPng.size());
  std::uint32_t factor = 1;
  if (name.ends_with("@2x")) {
    factor = 2;
    name.remove_suffix(3);
  }
  const auto x = name.find('x');
  if (x == std::string_view::npos || name.substr(0, x) != name.substr(x + 1)) return std::nullopt;
  std::uint32_t side = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + x, side);
  // The parse must end exactly at the 'x', so "12ax12a" (matching sides, digits then a letter) is
  // refused, and sides run from 1 to 1024.
  if (ec != std::errc() || end != name.data() + x || side == 0 || side > 1024) return std::nullopt;
  return side * factor;
}

Result<AppManifest> build_app_context(const PageFiles& page_files) {
  // Uses the backend URL and updater key from the build settings.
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
  // The only failure: m.version, taken from kAppVersion, must read as MAJOR.MINOR.PATCH.
  if (!version) return Result<AppManifest>::error("invalid package version " + m.version);
  m.package = PackageInfo{m.product_name, *version};
  m.default_window_icon = default_icon();
  // Only the address is kept; page_files must stay alive as long as the manifest.
  m.page_files = &page_files;
  m.permissions = default_permission_list();
  return m;
}

}  // namespace pemo
