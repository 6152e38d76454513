/*
 * Checks the application manifest that build_app_context assembles from the embedded page files.
 * It covers identity and main-window settings, the generated window and bundle icons, the
 * updater's plugin settings and public key, the carried page files and the strict version parser.
 * The icon tests compare render_icon at larger sides with the 16 x 16 default window icon by
 * averaging blocks of pixels.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "build_settings.hpp"

namespace pemo {
namespace {

// Every test builds its own manifest from the embedded page files; a build error is recorded as a
// test failure.
AppManifest built() {
  auto m = build_app_context(embedded_page_files());
  EXPECT_TRUE(m.ok());
  return std::move(m.value());
}

TEST(Manifest, IdentityAndWindow) {
  const auto m = built();
  EXPECT_EQ(m.product_name, "Pemo");
  EXPECT_EQ(m.version, "1.11.7");
  EXPECT_EQ(m.identifier, "com.belnox.pemo");
  EXPECT_EQ(m.package.version, (SemVer{1, 11, 7}));
  ASSERT_EQ(m.windows.size(), 1u);
  const auto& w = m.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Pemo");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.closable && w.decorations);
  EXPECT_FALSE(w.centered || w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(m.bundle_icons.front(), "icons/32x32.png");
}

// 16 x 16 RGBA is 1024 bytes. The loop visits every fourth byte from index 3, the alpha of each
// pixel, and requires at least one fully opaque, one fully clear and one partly transparent pixel.
TEST(Manifest, DefaultWindowIconIsSixteenSquareWithPartialTransparency) {
  const auto icon = built().default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  bool opaque = false, clear = false, partial = false;
  for (size_t i = 3; i < icon.rgba.size(); i += 4) {
    opaque |= icon.rgba[i] == 255;
    clear |= icon.rgba[i] == 0;
    partial |= icon.rgba[i] > 0 && icon.rgba[i] < 255;
  }
  EXPECT_TRUE(opaque && clear && partial);
}

// Only names of the form icons/NxN.png with equal positive sides give a size, and an @2x suffix
// doubles it: 128x128@2x gives 256. Other suffixes, other extensions, an upper-case extension, a
// missing folder, signs and a side as large as 99999 give none.
TEST(BundleIcons, PngNamesGiveTheirPixelSide) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"icons/32x32.png", 32},
      {"icons/128x128.png", 128},
      {"icons/128x128@2x.png", 256},
      {"icons/icon.icns", {}},
      {"icons/icon.ico", {}},
      {"icons/32x16.png", {}},
      {"32x32.png", {}},
      {"icons/x32.png", {}},
      {"icons/0x0.png", {}},
      {"icons/32x32@3x.png", {}},
      {"icons/32x32.PNG", {}},
      {"icons/+32x+32.png", {}},
      {"icons/99999x99999.png", {}}};
  for (const auto& [name, side] : cases) EXPECT_EQ(bundle_icon_size(name), side) << name;
}

// Of the manifest's bundle icons, those whose names give a size must be exactly 32, 128 and 256,
// in that order; the others are skipped.
TEST(BundleIcons, ThePackageGetsThirtyTwoOneTwentyEightAndTwoFiftySix) {
  std::vector<std::uint32_t> sides;
  for (const auto& name : built().bundle_icons) {
    if (auto side = bundle_icon_size(name)) sides.push_back(*side);
  }
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{32, 128, 256}));
}

// Every size is the window icon's art: averaged down to 16 x 16, a larger
// rendering gives the window icon again away from the rim, and covers the
// same area.
TEST(BundleIcons, LargerRenderingsAreTheWindowIconsArt) {
  const RgbaIcon small = built().default_window_icon;
  const auto small_alpha = [&](int x, int y) {
    return x < 0 || y < 0 || x > 15 || y > 15 ? 0 : small.rgba[(y * 16 + x) * 4 + 3];
  };
  for (const std::uint32_t side : {32u, 128u, 256u}) {
    const RgbaIcon big = render_icon(side);
    ASSERT_EQ(big.width, side);
    ASSERT_EQ(big.height, side);
    ASSERT_EQ(big.rgba.size(), std::size_t{side} * side * 4);
    // k is the block side: 32 gives 2, 128 gives 8 and 256 gives 16. Each small-icon cell is
    // compared with the mean of a k x k block.
    const std::uint32_t k = side / 16;
    double small_area = 0, big_area = 0;
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = 0; x < 16; ++x) {
        double sum[4] = {0, 0, 0, 0};
        for (std::uint32_t v = 0; v < k; ++v) {
          for (std::uint32_t u = 0; u < k; ++u) {
            const auto* px = &big.rgba[((y * k + v) * side + x * k + u) * 4];
            for (int c = 0; c < 4; ++c) sum[c] += px[c];
          }
        }
        const auto* want = &small.rgba[(y * 16 + x) * 4];
        small_area += want[3];
        big_area += sum[3] / (k * k);
        // Cells whose eight neighbours do not all share their alpha lie on the rim, where
        // averaging blends edges. These cells count toward the area but are not compared.
        bool inside = true;  // not next to the rim
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx)
            inside &= small_alpha(static_cast<int>(x) + dx, static_cast<int>(y) + dy) == want[3];
        }
        if (!inside || (want[3] != 0 && want[3] != 255)) continue;
        // Fully clear cells compare only the alpha channel, since colour under zero alpha carries
        // nothing. Opaque cells compare all four channels within 1.
        for (int c = want[3] == 0 ? 3 : 0; c < 4; ++c) {
          EXPECT_NEAR(sum[c] / (k * k), want[c], 1.0)
              << side << " px, cell " << x << "," << y << " channel " << c;
        }
      }
    }
    // The summed alpha, averaged per cell, must match the small icon's within 3 %, so the larger
    // renderings cover the same area.
    EXPECT_NEAR(big_area / small_area, 1.0, 0.03) << side;
    // The middle is the opaque teal, the corners clear, the eyes white.
    const auto at = [&](double fx, double fy) {
      return &big.rgba[(static_cast<std::uint32_t>(fy * side) * side +
                        static_cast<std::uint32_t>(fx * side)) *
                       4];
    };
    EXPECT_EQ(std::vector<int>(at(0.5, 0.66), at(0.5, 0.66) + 4), (std::vector<int>{0x2a, 0x9d, 0x8f, 255}));
    EXPECT_EQ(at(0, 0)[3], 0);
    EXPECT_EQ(at(0.99, 0.99)[3], 0);
    EXPECT_EQ(std::vector<int>(at(5.5 / 16, 8.0 / 16), at(5.5 / 16, 8.0 / 16) + 4),
              (std::vector<int>{255, 255, 255, 255}));
  }
}

TEST(Manifest, UpdaterEndpointIsFixedOnTheBuiltInBackend) {
  const auto m = built();
  // Dumping, parsing as ordered JSON and dumping again must give the same text. The first keys
  // must be updater and then endpoints, so the plugin settings keep their key order.
  EXPECT_EQ(m.plugins.dump(), nlohmann::ordered_json::parse(m.plugins.dump()).dump());
  EXPECT_EQ(m.plugins.begin().key(), "updater");
  EXPECT_EQ(m.plugins["updater"].begin().key(), "endpoints");
  EXPECT_EQ(m.updater_endpoint(),
            std::string(build::kBackendUrl) + "/storage/v1/object/public/downloads/desktop/latest.json");
  EXPECT_EQ(std::string(build::kBackendUrl).size(), 40u);
  // 95 is the 40 characters of the backend URL plus the 55 characters of the fixed path.
  EXPECT_EQ(m.updater_endpoint().size(), 95u);
}

TEST(Manifest, UpdaterKeyIsAMinisignPublicKeyFile) {
  // The 152 base64 characters decode to 114 bytes. These are a 40-character comment prefix, a
  // 16-character upper-case hex key id, a newline at 56, a 56-character base64 key line from 57,
  // and a final newline.
  const std::string b64 = built().updater_pubkey();
  ASSERT_EQ(b64.size(), 152u);
  std::string file(114, '\0');
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), b64.data(),
                              b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(len, 114u);
  const auto nl = file.find('\n');
  ASSERT_EQ(nl, 56u);
  const std::string key_id = file.substr(40, 16);
  EXPECT_EQ(file.substr(0, 40), "untrusted comment: minisign public key: ");
  EXPECT_TRUE(
      std::all_of(key_id.begin(), key_id.end(), [](char c) { return std::isxdigit(c) && !std::islower(c); }));
  const std::string key_line = file.substr(57, 56);
  EXPECT_EQ(file.back(), '\n');
  unsigned char raw[42];
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key_line.data(), key_line.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // The key line decodes to 42 bytes, the minisign layout of a two-byte algorithm tag, an
  // eight-byte key id and a 32-byte Ed25519 public key. Only the tag is checked here.
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(Manifest, CarriesThePageFiles) {
  const auto m = built();
  ASSERT_NE(m.page_files, nullptr);
  EXPECT_TRUE(m.page_files->count("/index.html"));
  // Page files are keyed by absolute path, and at least one script must sit under /assets/.
  const bool has_script = std::any_of(m.page_files->begin(), m.page_files->end(), [](const auto& f) {
    return f.first.rfind("/assets/", 0) == 0 && f.first.size() > 3 &&
           f.first.substr(f.first.size() - 3) == ".js";
  });
  EXPECT_TRUE(has_script);
  EXPECT_NE(m.page_files->at("/index.html").bytes().find("<div id=\"root\">"), std::string_view::npos);
}

// Only exactly three dot-separated numbers are accepted: leading zeros, missing or extra parts,
// suffixes and surrounding spaces are all refused.
TEST(SemVerParse, AcceptsOnlyThreePlainNumbers) {
  EXPECT_EQ(parse_semver("1.11.7"), (SemVer{1, 11, 7}));
  for (const char* bad : {"1.11", "1.11.7.1", "01.1.1", "1.x.7", "", "1.11.7-beta", " 1.11.7"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace pemo
