/*
 * Tests how the program installs and enables its GNOME Shell extension. install_gnome_extension
 * writes the form that gnome_extension_form picks for a shell major version into the user
 * extensions folder. It keeps a current user copy and replaces an older, foreign, unfit or
 * unreadable one. It defers to the first system-wide copy only when gnome_extension_fits says that
 * copy lists the running shell. prepare_gnome_extension runs that step from the environment's XDG
 * folders, then consults GNOME Shell's settings, held in the memory GSettings backend, to decide
 * whether to enable the extension and what to print. Further tests cover extension_switch,
 * shell_major_version and window_from_extension_report.
 */
#include "platform/activity/gnome/gnome_extension.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/activity/gnome/gnome_activity_source.hpp"
#include "platform/system/doubles/map_environment.hpp"
#include "platform/system/files.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

namespace fs = std::filesystem;

// Builds metadata.json text with the given uuid, a numeric version and already-quoted
// shell-version entries.
std::string metadata(const std::string& uuid, int version, const std::string& shells) {
  return R"({"uuid": ")" + uuid + R"(", "version": )" + std::to_string(version) + R"(, "shell-version": [)" +
         shells + "]}";
}

class GnomeExtensionInstall : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  // Mirrors the layout under an XDG data folder, with the extension folders below
  // gnome-shell/extensions.
  fs::path user = temp.path() / "user" / "gnome-shell" / "extensions";
  fs::path system = temp.path() / "system" / "gnome-shell" / "extensions";
  // The user copy's folder, named by the extension's uuid.
  fs::path copy = user / kGnomeExtensionUuid;

  void put_user_copy(const std::string& meta) {
    testing::write_bytes(copy / "metadata.json", meta);
    testing::write_bytes(copy / "extension.js", "// old\n");
  }
  std::string installed_js() { return read_file(copy / "extension.js").value(); }
  // Nothing but the copy itself is left in the folder.
  void expect_only_the_copy() {
    // Any other entry in the folder, such as something left behind by an install, fails here.
    for (const auto& entry : fs::directory_iterator(user)) EXPECT_EQ(entry.path(), copy);
  }
};

TEST_F(GnomeExtensionInstall, InstallsTheFormOfTheRunningShell) {
  // 43 and 44 get the legacy form, while 45 and later get the esm form.
  for (const int major : {43, 44, 45, 48}) {
    // Each version starts from an empty user folder so that the first call reports installed
    // rather than replaced.
    fs::remove_all(user);
    const auto got = install_gnome_extension(user, {system}, major);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, ExtensionInstall::installed);
    const auto form = gnome_extension_form(major);
    EXPECT_EQ(installed_js(), form.extension_js) << major;
    EXPECT_EQ(read_file(copy / "metadata.json").value(), form.metadata_json);
    EXPECT_EQ(std::string(form.name), major >= 45 ? "esm" : "legacy");
    // Only the esm form, used for 45 and later, contains export default.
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
  // A copy is replaced if its version is below kGnomeExtensionVersion, its uuid is not ours, it
  // has no version, its JSON does not parse, or its shell list lacks 43. An equal or newer version
  // listing 43, even as the minor release 43.2, is kept.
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
    // Kept copies still hold the marker written by put_user_copy, while replaced ones hold the
    // current form for 43.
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
  // The first candidate folder has no copy, so the search moves on to system, which fits shell 43.
  // Nothing is written to the user folder.
  auto got = install_gnome_extension(user, {other, system}, 43);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, ExtensionInstall::system_wide);
  EXPECT_FALSE(fs::exists(copy));

  // The user's copy shadows the system's: it is kept up to date.
  put_user_copy(metadata(kGnomeExtensionUuid, kGnomeExtensionVersion - 1, R"("43")"));
  // An older user copy is replaced even though the system copy would fit.
  got = install_gnome_extension(user, {system}, 43);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, ExtensionInstall::replaced);
}

// A package's copy serves only the shells its metadata lists: for any other
// (a package of an older release after an upgrade), or when its metadata
// cannot be read, the user copy that fits goes in, which the shell prefers.
// The shell looks only at the first system-wide copy it finds.
TEST_F(GnomeExtensionInstall, DefersToASystemWideCopyOnlyWhenItListsTheRunningShell) {
  const std::string ours = kGnomeExtensionUuid;
  const fs::path second = temp.path() / "second" / "gnome-shell" / "extensions";
  struct Case {
    const char* what;
    int shell;
    std::optional<std::string> meta;   // none: metadata.json is a folder (unreadable)
    std::optional<std::string> later;  // a copy in a later system folder
    ExtensionInstall want;
  };
  // Shell 48 matches "48" or "48.1", and the old two-part numbering matches on its major 3. A
  // missing or non-list shell-version, bad JSON or unreadable metadata counts as not fitting. Only
  // the first system folder holding a copy is consulted, so a fitting copy in second does not
  // prevent the user install.
  const Case cases[] = {
      {"lists the running shell", 48, metadata(ours, 1, R"("47", "48")"), {}, ExtensionInstall::system_wide},
      {"lists a release of it", 48, metadata(ours, 1, R"("48.1")"), {}, ExtensionInstall::system_wide},
      {"old numbering", 3, metadata(ours, 1, R"("3.38")"), {}, ExtensionInstall::system_wide},
      {"other shells only", 48, metadata(ours, 1, R"("43", "44")"), {}, ExtensionInstall::installed},
      {"newer shells only", 43, metadata(ours, 1, R"("45", "46")"), {}, ExtensionInstall::installed},
      {"no shell-version",
       48,
       R"({"uuid": ")" + ours + R"(", "version": 1})",
       {},
       ExtensionInstall::installed},
      {"shell-version not a list",
       48,
       R"({"uuid": ")" + ours + R"(", "version": 1, "shell-version": "48"})",
       {},
       ExtensionInstall::installed},
      {"malformed", 48, "{not json", {}, ExtensionInstall::installed},
      {"unreadable", 48, std::nullopt, {}, ExtensionInstall::installed},
      {"the first unfit, a later one fit", 48, metadata(ours, 1, R"("44")"), metadata(ours, 1, R"("48")"),
       ExtensionInstall::installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(user);
    // All three folders are cleared so that no copy from an earlier case is found.
    fs::remove_all(system);
    fs::remove_all(second);
    if (c.meta) {
      testing::write_bytes(system / ours / "metadata.json", *c.meta);
    } else {
      // A folder at the metadata path makes the file unreadable without producing a parse error.
      fs::create_directories(system / ours / "metadata.json");
    }
    if (c.later) testing::write_bytes(second / ours / "metadata.json", *c.later);
    // The fit check on the system copy must agree, case by case, with the install's decision.
    EXPECT_EQ(gnome_extension_fits(system / ours, c.shell), c.want == ExtensionInstall::system_wide);
    const auto got = install_gnome_extension(user, {system, second}, c.shell);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.want);
    if (c.want == ExtensionInstall::installed) {
      EXPECT_EQ(installed_js(), gnome_extension_form(c.shell).extension_js);
      // The copy just installed must itself fit the running shell.
      EXPECT_TRUE(gnome_extension_fits(copy, c.shell));
    } else {
      EXPECT_FALSE(fs::exists(copy));
    }
  }
}

// The whole step, with GNOME Shell's settings in memory: which copy the
// shell finds, whether it ends enabled, and what is said.
class GnomeExtensionPrepare : public GnomeExtensionInstall {
 protected:
  void SetUp() override {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // Looks the schema up recursively in the default source. Without the schema, g_settings_new
    // would abort, so the fixture skips instead.
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas != nullptr ? g_settings_schema_source_lookup(schemas, "org.gnome.shell", TRUE) : nullptr;
    if (schema == nullptr) GTEST_SKIP() << "GNOME Shell's settings schema is not installed";
    // Only the schema's existence matters, so the looked-up schema is released at once.
    g_settings_schema_unref(schema);
    settings = g_settings_new("org.gnome.shell");
  }
  void TearDown() override {
    // A skipped SetUp leaves settings null, which this check allows for.
    if (settings != nullptr) g_object_unref(settings);
  }
  std::vector<std::string> enabled() {
    std::vector<std::string> out;
    gchar** values = g_settings_get_strv(settings, "enabled-extensions");
    // g_settings_get_strv returns a null-terminated array that the caller frees with g_strfreev.
    for (gchar** v = values; *v != nullptr; ++v) out.emplace_back(*v);
    g_strfreev(values);
    return out;
  }
  std::string prepare(int shell) {
    // The user and system data folders point into the temp tree, so the install lands in user and
    // system is the folder scanned.
    testing::MapEnvironment env{{"XDG_DATA_HOME", (temp.path() / "user").string()},
                                {"XDG_DATA_DIRS", (temp.path() / "system").string()},
                                {"HOME", temp.path().string()}};
    std::ostringstream said;
    // Messages go to said so the test can compare them, and an empty string means nothing was
    // printed.
    prepare_gnome_extension(env, shell, said);
    return said.str();
  }
  GSettings* settings = nullptr;
};

TEST_F(GnomeExtensionPrepare, EnablesOnlyACopyTheShellLoadsAndSaysWhenItWouldRefuseIt) {
  const std::string ours = kGnomeExtensionUuid;
  const std::string installed =
      "pemo: estensione GNOME di Pemo installata: la finestra attiva si legge dal "
      "prossimo accesso\n";
  const auto unfit = [](int shell) {
    return "pemo: estensione GNOME di Pemo non adatta a GNOME Shell " + std::to_string(shell) +
           ": tracciamento della finestra attiva spento su questo desktop\n";
  };
  // No form of the program lists these shells.
  const int too_new = 99, too_old = 42;
  struct Case {
    const char* what;
    int shell;
    std::optional<std::string> system_meta;  // none: no system copy; "dir": unreadable
    bool check_off;                          // the shell's version check turned off
    bool was_enabled;                        // in enabled-extensions before
    bool want_user_copy;
    bool want_enabled;
    std::string want_said;
  };
  // A fitting system copy is enabled with no user copy and nothing said; otherwise a user copy is
  // installed. For a shell no form fits, the extension is left off unless it was already enabled
  // or the version check is off. Only the check-off case reports the copy as installed.
  const Case cases[] = {
      {"system copy for the running shell", 48, metadata(ours, 1, R"("48")"), false, false, false, true, ""},
      {"system copy for other shells only", 48, metadata(ours, 1, R"("43", "44")"), false, false, true, true,
       installed},
      {"unreadable system metadata", 48, "dir", false, false, true, true, installed},
      {"malformed system metadata", 48, "{not json", false, false, true, true, installed},
      {"no system copy", 43, std::nullopt, false, false, true, true, installed},
      {"a shell no form fits", too_new, std::nullopt, false, false, true, false, unfit(too_new)},
      {"an older shell, a system copy for other shells", too_old, metadata(ours, 1, R"("43")"), false, false,
       true, false, unfit(too_old)},
      {"already enabled, refused", too_new, std::nullopt, false, true, true, true, unfit(too_new)},
      {"the shell's version check off", too_new, std::nullopt, true, false, true, true, installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp.path() / "user");
    fs::remove_all(temp.path() / "system");
    if (c.system_meta == "dir") {
      fs::create_directories(system / ours / "metadata.json");
    } else if (c.system_meta) {
      testing::write_bytes(system / ours / "metadata.json", *c.system_meta);
    }
    // Reset before each case so the enabled list does not carry over from the previous one.
    g_settings_reset(settings, "enabled-extensions");
    if (c.was_enabled) {
      const char* list[] = {kGnomeExtensionUuid, nullptr};
      g_settings_set_strv(settings, "enabled-extensions", list);
    }
    // Set in every case, including to false, so an earlier true does not leak into later cases.
    g_settings_set_boolean(settings, "disable-extension-version-validation", c.check_off);

    EXPECT_EQ(prepare(c.shell), c.want_said);
    EXPECT_EQ(fs::exists(copy), c.want_user_copy);
    const auto now = enabled();
    EXPECT_EQ(std::find(now.begin(), now.end(), ours) != now.end(), c.want_enabled);
  }
  // Restores the one key the loop changed that the per-case reset does not cover.
  g_settings_reset(settings, "disable-extension-version-validation");
}

TEST_F(GnomeExtensionInstall, AFolderThatCannotBeWrittenIsAnError) {
  // A plain file where the user folder should be makes creating the extensions folder below it
  // fail.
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
  // Turning off all user extensions wins over every list, and ours in the disabled list wins over
  // being enabled. Otherwise, ours in the enabled list gives enabled, and its absence gives
  // enable.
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
  // The major version is the first run of digits, after any leading text, up to the next
  // non-digit. So "47.rc" gives 47, and text with no number gives nullopt.
  EXPECT_EQ(shell_major_version("43.9"), 43);
  EXPECT_EQ(shell_major_version("GNOME Shell 46.0\n"), 46);
  EXPECT_EQ(shell_major_version("47.rc"), 47);
  EXPECT_EQ(shell_major_version("GNOME Shell"), std::nullopt);
  EXPECT_EQ(shell_major_version(""), std::nullopt);
}

// Parses GVariant text and sinks the floating reference, so each caller owns one reference and
// must unref it.
GVariant* report(const char* text) { return g_variant_ref_sink(g_variant_new_parsed(text)); }

TEST(GnomeExtensionReport, ReadsTheWindowAndRefusesNoneOrMalformed) {
  GVariant* full = report(
      "{'id': <'7'>, 'title': <'Documento'>, 'wm_class': <'gedit'>, 'pid': <uint32 42>, 'x': <10>, "
      "'y': <-20>, 'width': <640>, 'height': <480>, 'xwayland': <false>}");
  auto got = window_from_extension_report(full);
  ASSERT_TRUE(got.ok()) << got.error();
  // The window id is the reported id with a "gnome-" prefix.
  EXPECT_EQ(got->window_id, "gnome-7");
  EXPECT_EQ(got->title, "Documento");
  EXPECT_EQ(got->app_name, "gedit");
  EXPECT_EQ(got->pid, 42u);
  EXPECT_EQ(got->x, 10);
  EXPECT_EQ(got->y, -20);
  EXPECT_EQ(got->width, 640);
  EXPECT_EQ(got->height, 480);
  // The report has no process path member, so process_path stays empty.
  EXPECT_TRUE(got->process_path.empty());
  g_variant_unref(full);

  // Members of the wrong type read as unknown, not as an error.
  GVariant* odd = report("{'id': <'8'>, 'pid': <'many'>, 'x': <2.5>}");
  got = window_from_extension_report(odd);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->pid, 0u);
  EXPECT_EQ(got->x, 0);
  g_variant_unref(odd);

  // An empty dictionary, a tuple instead of a dictionary, and a null pointer are each refused.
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
