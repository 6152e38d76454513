#include "manifest/manifest.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "build_settings.hpp"

namespace pemo {
namespace {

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

TEST(Manifest, UpdaterEndpointIsFixedOnTheBuiltInBackend) {
  const auto m = built();
  EXPECT_EQ(m.plugins.dump(), nlohmann::ordered_json::parse(m.plugins.dump()).dump());
  EXPECT_EQ(m.plugins.begin().key(), "updater");
  EXPECT_EQ(m.plugins["updater"].begin().key(), "endpoints");
  EXPECT_EQ(m.updater_endpoint(),
            std::string(build::kBackendUrl) + "/storage/v1/object/public/downloads/desktop/latest.json");
  EXPECT_EQ(std::string(build::kBackendUrl).size(), 40u);
  EXPECT_EQ(m.updater_endpoint().size(), 95u);
}

TEST(Manifest, UpdaterKeyIsAMinisignPublicKeyFile) {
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
  ASSERT_EQ(len, 42u);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(Manifest, CarriesThePageFiles) {
  const auto m = built();
  ASSERT_NE(m.page_files, nullptr);
  EXPECT_TRUE(m.page_files->count("/index.html"));
  const bool has_script = std::any_of(m.page_files->begin(), m.page_files->end(), [](const auto& f) {
    return f.first.rfind("/assets/", 0) == 0 && f.first.size() > 3 &&
           f.first.substr(f.first.size() - 3) == ".js";
  });
  EXPECT_TRUE(has_script);
  EXPECT_NE(m.page_files->at("/index.html").bytes().find("<div id=\"root\">"), std::string_view::npos);
}

TEST(SemVerParse, AcceptsOnlyThreePlainNumbers) {
  EXPECT_EQ(parse_semver("1.11.7"), (SemVer{1, 11, 7}));
  for (const char* bad : {"1.11", "1.11.7.1", "01.1.1", "1.x.7", "", "1.11.7-beta", " 1.11.7"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace pemo
