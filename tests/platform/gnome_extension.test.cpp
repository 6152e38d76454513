#include "platform/linux/gnome_extension.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/linux/gnome_activity_source.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

namespace fs = std::filesystem;

std::string metadata(const std::string& uuid, int version, const std::string& shells) {
  return R"({"uuid": ")" + uuid + R"(", "version": )" + std::to_string(version) + R"(, "shell-version": [)" +
         shells + "]}";
}

class GnomeExtensionInstall : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  fs::path user = temp.path() / "user" / "gnome-shell" / "extensions";
  fs::path system = temp.path() / "system" / "gnome-shell" / "extensions";
  fs::path copy = user / kGnomeExtensionUuid;

  void put_user_copy(const std::string& meta) {
    testing::write_bytes(copy / "metadata.json", meta);
    testing::write_bytes(copy / "extension.js", "// old\n");
  }
  std::string installed_js() { return read_file(copy / "extension.js").value(); }
  // Nothing but the copy itself is left in the folder.
  void expect_only_the_copy() {
    for (const auto& entry : fs::directory_iterator(user)) EXPECT_EQ(entry.path(), copy);
  }
};

TEST_F(GnomeExtensionInstall, InstallsTheFormOfTheRunningShell) {
  for (const int major : {43, 44, 45, 48}) {
    fs::remove_all(user);
    const auto got = install_gnome_extension(user, {system}, major);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, ExtensionInstall::installed);
    const auto form = gnome_extension_form(major);
    EXPECT_EQ(installed_js(), form.extension_js) << major;
    EXPECT_EQ(read_file(copy / "metadata.json").value(), form.metadata_json);
    EXPECT_EQ(std::string(form.name), major >= 45 ? "esm" : "legacy");
    EXPECT_EQ(installed_js().find("export default") != std::string::npos, major >= 45);
    // What the program writes is what it counts as current.
    EXPECT_EQ(*install_gnome_extension(user, {system}, major), ExtensionInstall::current);
    expect_only_the_copy();
  }
}

TEST_F(GnomeExtensionInstall, ReplacesAnOlderForeignOrUnfitCopyAndKeepsACurrentOne) {
  const std::string ours = kGnomeExtensionUuid;
  struct Case {
    const char* what;
    std::string meta;
    ExtensionInstall want;
  };
  const Case cases[] = {
      {"older", metadata(ours, kGnomeExtensionVersion - 1, R"("43", "44")"), ExtensionInstall::replaced},
      {"another shell", metadata(ours, kGnomeExtensionVersion, R"("45", "46")"), ExtensionInstall::replaced},
      {"foreign uuid", metadata("other@example.com", 99, R"("43")"), ExtensionInstall::replaced},
      {"no version", R"({"uuid": ")" + ours + R"(", "shell-version": ["43"]})", ExtensionInstall::replaced},
      {"broken", "{not json", ExtensionInstall::replaced},
      {"current", metadata(ours, kGnomeExtensionVersion, R"("43", "44")"), ExtensionInstall::current},
      {"newer", metadata(ours, kGnomeExtensionVersion + 1, R"("43")"), ExtensionInstall::current},
      {"minor release listed", metadata(ours, kGnomeExtensionVersion, R"("43.2")"),
       ExtensionInstall::current},
  };
  for (const auto& c : cases) {
    fs::remove_all(user);
    put_user_copy(c.meta);
    const auto got = install_gnome_extension(user, {system}, 43);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.what;
    if (c.want == ExtensionInstall::replaced) {
      EXPECT_EQ(installed_js(), gnome_extension_form(43).extension_js) << c.what;
    } else {
      EXPECT_EQ(installed_js(), "// old\n") << c.what;
    }
    expect_only_the_copy();
  }
}

TEST_F(GnomeExtensionInstall, UsesASystemWideCopyUnlessTheUserHasOne) {
  testing::write_bytes(system / kGnomeExtensionUuid / "metadata.json",
                       metadata(kGnomeExtensionUuid, kGnomeExtensionVersion, R"("43")"));
  const fs::path other = temp.path() / "elsewhere";
  auto got = install_gnome_extension(user, {other, system}, 43);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, ExtensionInstall::system_wide);
  EXPECT_FALSE(fs::exists(copy));

  // The user's copy shadows the system's: it is kept up to date.
  put_user_copy(metadata(kGnomeExtensionUuid, kGnomeExtensionVersion - 1, R"("43")"));
  got = install_gnome_extension(user, {system}, 43);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, ExtensionInstall::replaced);
}

TEST_F(GnomeExtensionInstall, AFolderThatCannotBeWrittenIsAnError) {
  testing::write_bytes(temp.path() / "user", "a file where the folder goes");
  const auto got = install_gnome_extension(temp.path() / "user" / "extensions", {}, 43);
  EXPECT_FALSE(got.ok());
}

TEST(GnomeExtensionSwitch, RespectsWhatTheUserTurnedOff) {
  const std::string ours = kGnomeExtensionUuid;
  struct Case {
    ShellExtensionSettings settings;
    ExtensionSwitch want;
  };
  const Case cases[] = {
      {{false, {}, {}}, ExtensionSwitch::enable},
      {{false, {"other@example.com"}, {}}, ExtensionSwitch::enable},
      {{false, {"other@example.com", ours}, {}}, ExtensionSwitch::enabled},
      {{true, {}, {}}, ExtensionSwitch::user_extensions_off},
      {{true, {ours}, {}}, ExtensionSwitch::user_extensions_off},
      {{false, {}, {ours}}, ExtensionSwitch::disabled_by_user},
      {{false, {ours}, {ours}}, ExtensionSwitch::disabled_by_user},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extension_switch(c.settings, ours), c.want)
        << c.settings.user_extensions_disabled << " " << c.settings.enabled.size() << " "
        << c.settings.disabled.size();
  }
}

TEST(GnomeShellVersion, ReadsTheMajorVersion) {
  EXPECT_EQ(shell_major_version("43.9"), 43);
  EXPECT_EQ(shell_major_version("GNOME Shell 46.0\n"), 46);
  EXPECT_EQ(shell_major_version("47.rc"), 47);
  EXPECT_EQ(shell_major_version("GNOME Shell"), std::nullopt);
  EXPECT_EQ(shell_major_version(""), std::nullopt);
}

GVariant* report(const char* text) { return g_variant_ref_sink(g_variant_new_parsed(text)); }

TEST(GnomeExtensionReport, ReadsTheWindowAndRefusesNoneOrMalformed) {
  GVariant* full = report(
      "{'id': <'7'>, 'title': <'Documento'>, 'wm_class': <'gedit'>, 'pid': <uint32 42>, 'x': <10>, "
      "'y': <-20>, 'width': <640>, 'height': <480>, 'xwayland': <false>}");
  auto got = window_from_extension_report(full);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->window_id, "gnome-7");
  EXPECT_EQ(got->title, "Documento");
  EXPECT_EQ(got->app_name, "gedit");
  EXPECT_EQ(got->pid, 42u);
  EXPECT_EQ(got->x, 10);
  EXPECT_EQ(got->y, -20);
  EXPECT_EQ(got->width, 640);
  EXPECT_EQ(got->height, 480);
  EXPECT_TRUE(got->process_path.empty());
  g_variant_unref(full);

  // Members of the wrong type read as unknown, not as an error.
  GVariant* odd = report("{'id': <'8'>, 'pid': <'many'>, 'x': <2.5>}");
  got = window_from_extension_report(odd);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->pid, 0u);
  EXPECT_EQ(got->x, 0);
  g_variant_unref(odd);

  GVariant* none = report("@a{sv} {}");
  EXPECT_FALSE(window_from_extension_report(none).ok());
  g_variant_unref(none);
  GVariant* wrong = report("('not', 'a dictionary')");
  EXPECT_FALSE(window_from_extension_report(wrong).ok());
  g_variant_unref(wrong);
  EXPECT_FALSE(window_from_extension_report(nullptr).ok());
}

}  // namespace
}  // namespace pemo
