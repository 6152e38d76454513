/*
 * Tests XdgAutostart and quote_exec_argument. XdgAutostart writes, reads and removes a desktop
 * entry in the autostart folder under XDG_CONFIG_HOME or HOME/.config. quote_exec_argument quotes
 * the program path for the Exec key. The fixture points both variables into a temporary folder
 * through a fake environment, and GIO reads each written entry back to check the command a desktop
 * would run. Every failure comes back as an error text prefixed by the operation.
 */
#include "platform/desktop/autostart/xdg_autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "platform/system/doubles/fake_environment.hpp"
#include "platform/system/process_control.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

class XdgAutostartTest : public ::testing::Test {
 protected:
  // Both folders sit inside the temporary folder, so the user's real configuration is never
  // touched.
  XdgAutostartTest() {
    env.set("HOME", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
  }
  // The program path is a Result so a test can pass in a failure to find the executable.
  XdgAutostart make(Result<std::filesystem::path> exe = std::filesystem::path("/usr/bin/pemo")) {
    return XdgAutostart(env, "com.belnox.pemo", "Pemo", std::move(exe));
  }
  // Where the entry lands while XDG_CONFIG_HOME keeps its fixture value.
  std::filesystem::path entry() const { return tmp.path() / "xdg" / "autostart" / "com.belnox.pemo.desktop"; }

  // What a desktop would run for the entry: GIO's own reading of it.
  static std::string executable_gio_reads(const std::filesystem::path& file) {
    // GIO returns null for an entry it refuses, for instance one whose program does not exist.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return "<unreadable>";
    GError* error = nullptr;
    gchar** argv = nullptr;
    gint argc = 0;
    std::string result = "<unparsable>";
    if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, &error)) {
      // Any count other than one argument means the quoting split or joined the path.
      result = argc == 1 ? argv[0] : "<" + std::to_string(argc) + " arguments>";
      g_strfreev(argv);
    }
    // error is set only when parsing fails; clearing an unset error does nothing, so this serves
    // both paths.
    g_clear_error(&error);
    g_object_unref(info);
    return result;
  }

  testing::TempFolder tmp;
  testing::FakeEnvironment env;
};

TEST_F(XdgAutostartTest, EnableQueryDisableRoundTrip) {
  auto autostart = make();
  // With no entry yet, the answer is disabled, not an error.
  EXPECT_EQ(*autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(testing::read_bytes(entry()),
            "[Desktop Entry]\nType=Application\nName=Pemo\nExec=/usr/bin/pemo\nTerminal=false\n");
  EXPECT_EQ(*autostart.is_enabled(), true);
  // A second enable rewrites the same single file and adds none.
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(testing::file_names(entry().parent_path()), std::vector<std::string>{"com.belnox.pemo.desktop"});
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(*autostart.is_enabled(), false);
  // Disabling when no entry exists still succeeds.
  EXPECT_TRUE(autostart.disable().ok());
}

TEST_F(XdgAutostartTest, FolderFollowsTheEnvironmentAtEveryCall) {
  auto autostart = make();
  // A relative XDG_CONFIG_HOME is ignored, so the entry goes under HOME/.config instead.
  env.set("XDG_CONFIG_HOME", "relative");
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(
      std::filesystem::exists(tmp.path() / "home" / ".config" / "autostart" / "com.belnox.pemo.desktop"));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  // With XDG_CONFIG_HOME unset, the same HOME/.config entry is found, so the folder is worked out
  // again at every call.
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(*autostart.is_enabled(), true);
  // With neither HOME nor XDG_CONFIG_HOME there is no folder, and each call fails behind its own
  // prefix.
  env.unset("HOME");
  EXPECT_EQ(
      autostart.enable().error(),
      "attivazione avvio automatico fallita: cartella di configurazione sconosciuta: HOME non impostata");
  EXPECT_EQ(autostart.is_enabled().error(),
            "lettura avvio automatico fallita: cartella di configurazione sconosciuta: HOME non impostata");
}

TEST(ExecQuoting, QuotesReservedCharactersAndDoublesPercent) {
  struct Case {
    std::string path;
    std::string exec_value;  // before the key file's own escaping
  } cases[] = {
      {"/usr/bin/pemo", "/usr/bin/pemo"},
      {"/opt/My Apps/pemo", "\"/opt/My Apps/pemo\""},
      {"/opt/it's/pemo", "\"/opt/it's/pemo\""},
      {"/opt/$HOME/`x`/pemo", "\"/opt/\\$HOME/\\`x\\`/pemo\""},
      {"/opt/a\"b\\c/pemo", "\"/opt/a\\\"b\\\\c/pemo\""},
      {"/opt/100%/pemo", "/opt/100%%/pemo"},
      {"/opt/a;b|c&d/p*?#()<>~\t", "\"/opt/a;b|c&d/p*?#()<>~\t\""},
      {"/opt/\xC3\xA8=/pemo", "/opt/\xC3\xA8=/pemo"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.path), c.exec_value) << c.path;
}

TEST_F(XdgAutostartTest, TheDesktopRunsExactlyTheProgram) {
  for (const char* folder :
       {"plain", "My Apps", "it's", "$HOME `x`", "a\"b\\c", "a;b|c&d*?#()<>~", "\xC3\xA8"}) {
    SCOPED_TRACE(folder);
    // GIO reads an entry only when its program exists.
    const auto program = tmp.path() / "bin" / folder / "pemo";
    // A shell header and owner permissions make the file an executable that GIO accepts.
    testing::write_bytes(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto autostart = make(program);
    ASSERT_TRUE(autostart.enable().ok());
    // GIO's parse must give back exactly the path, as one argument, for every awkward folder name.
    EXPECT_EQ(executable_gio_reads(entry()), program.string());
  }
  // The key file's escaping doubles the backslashes of the quoting.
  auto autostart = make(std::filesystem::path("/opt/a b\\c/pemo"));
  ASSERT_TRUE(autostart.enable().ok());
  // Quoting turns the one backslash into two, and the key file doubles each again, so four reach
  // the file.
  EXPECT_NE(testing::read_bytes(entry()).find("\nExec=\"/opt/a b\\\\\\\\c/pemo\"\n"), std::string::npos);
}

TEST_F(XdgAutostartTest, EntriesSwitchedOffByTheDesktopCountAsDisabled) {
  auto autostart = make();
  struct Case {
    std::string text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/pemo\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/pemo\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/pemo\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\nExec=/other\n", true},
  };
  // Hidden=true or X-GNOME-Autostart-enabled=false switches an entry off. An Exec naming another
  // program still counts as enabled.
  for (const auto& c : cases) {
    testing::write_bytes(entry(), c.text);
    EXPECT_EQ(*autostart.is_enabled(), c.enabled) << c.text;
  }
  // enable overwrites a switched-off entry, so it counts as enabled again.
  testing::write_bytes(entry(), "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(*autostart.is_enabled(), true);
}

TEST_F(XdgAutostartTest, FailuresAreErrorTexts) {
  {
    // The failure to find the program is passed through behind the enable prefix.
    auto autostart = make(Result<std::filesystem::path>::error("percorso del programma sconosciuto: boom"));
    EXPECT_EQ(autostart.enable().error(),
              "attivazione avvio automatico fallita: percorso del programma sconosciuto: boom");
  }
  // Relative and non-UTF-8 paths are refused before anything is written, as the check below
  // confirms.
  EXPECT_EQ(make(std::filesystem::path("bin/pemo")).enable().error(),
            "attivazione avvio automatico fallita: percorso del programma non assoluto: bin/pemo");
  EXPECT_EQ(make(std::filesystem::path("/opt/\xff/pemo")).enable().error(),
            "attivazione avvio automatico fallita: percorso del programma non in UTF-8");
  EXPECT_FALSE(std::filesystem::exists(entry()));

  auto autostart = make();
  // A file that is not a key file makes is_enabled fail with the entry's path in the text, rather
  // than read as disabled.
  testing::write_bytes(entry(), "not a key file");
  const auto unreadable = autostart.is_enabled();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().rfind("lettura avvio automatico fallita: " + entry().string() + ": ", 0), 0u)
      << unreadable.error();

  // A folder in the entry's place can be neither replaced nor removed.
  std::filesystem::remove(entry());
  testing::write_bytes(entry() / "inside", "x");
  for (const auto& error :
       {autostart.enable().error(), autostart.disable().error(), autostart.is_enabled().error()}) {
    EXPECT_NE(error.find("avvio automatico fallita: "), std::string::npos) << error;
  }

  // No folder can be made under a file.
  std::filesystem::remove_all(entry().parent_path());
  // With a plain file where the autostart folder belongs, enable fails, yet is_enabled reads that
  // as disabled rather than as an error.
  testing::write_bytes(entry().parent_path(), "x");
  EXPECT_EQ(autostart.enable().error().rfind("attivazione avvio automatico fallita: ", 0), 0u);
  EXPECT_EQ(*autostart.is_enabled(), false);
}

// executable_path must resolve to this test binary's own absolute path.
TEST(CurrentExecutable, IsThisProgramsAbsolutePath) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "platform_tests");
}

}  // namespace
}  // namespace pemo
