/*
 * Tests answer_command_line, which answers --help, --version and wrong arguments and returns
 * nothing for an empty list. The tests then run the built binary with no display to check that it
 * exits cleanly. Parameterised cases compare the exit code, the start of standard output and all
 * of standard error. The process tests also check that nothing was left in the user's folders.
 */
#include "shell/command_line.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "state/app_version.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

// The exact line --version prints, built from the same kAppVersion constant the program uses.
const std::string kVersionLine = std::string("pemo ") + kAppVersion + "\n";

struct LineCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  // What standard output starts with, and standard error.
  std::string out;
  std::string err;
};

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, Answers) {
  const auto& c = GetParam();
  const auto answer = answer_command_line(c.args);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->exit_code, c.exit_code);
  // Only a prefix of out is compared, so the help cases need just their first line.
  EXPECT_EQ(answer->out.substr(0, c.out.size()), c.out);
  EXPECT_EQ(answer->err, c.err);
}

// Each case name becomes the test name. Help wins over version even when given second, but an
// unknown option after a known one still fails with the usage code.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        LineCase{"version", {"--version"}, 0, kVersionLine, ""},
        LineCase{"help", {"--help"}, 0, "Uso: pemo [--help | --version]\n", ""},
        LineCase{"help_wins_over_version", {"--version", "--help"}, 0, "Uso: pemo", ""},
        LineCase{"unknown_option",
                 {"--verbose"},
                 kUsageExitCode,
                 "",
                 "pemo: opzione non riconosciuta: --verbose\nProva \"pemo --help\" per le opzioni.\n"},
        LineCase{"short_option",
                 {"-h"},
                 kUsageExitCode,
                 "",
                 "pemo: opzione non riconosciuta: -h\nProva \"pemo --help\" per le opzioni.\n"},
        LineCase{"unknown_after_a_known_one",
                 {"--version", "--x"},
                 kUsageExitCode,
                 "",
                 "pemo: opzione non riconosciuta: --x\nProva \"pemo --help\" per le opzioni.\n"},
        LineCase{"plain_argument",
                 {"file.txt"},
                 kUsageExitCode,
                 "",
                 "pemo: argomento inatteso: file.txt\nProva \"pemo --help\" per le opzioni.\n"},
        LineCase{"lone_dash",
                 {"-"},
                 kUsageExitCode,
                 "",
                 "pemo: argomento inatteso: -\nProva \"pemo --help\" per le opzioni.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list means run normally, so there is no answer.
TEST(CommandLine, NoArgumentsStartTheProgram) { EXPECT_FALSE(answer_command_line({}).has_value()); }

// The real program in an environment with no display, no session bus and
// folders of its own.
struct Ran {
  // Stays -1 when the program could not be started.
  int exit_code = -1;
  std::string out, err;
};

Ran run_pemo(const testing::TempFolder& folder, const std::vector<std::string>& args,
             const std::vector<std::string>& extra_env = {}) {
  // The caller's variables go first. From this process only PATH and the sanitizer options are
  // kept, so DISPLAY, WAYLAND_DISPLAY and any session bus address are absent unless a case adds
  // them.
  std::vector<std::string> env = extra_env;
  for (const char* kept : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(kept)) env.push_back(std::string(kept) + "=" + v);
  }
  const auto at = [&](const char* leaf) { return (folder.path() / leaf).string(); };
  // The folders must exist, since recursive_directory_iterator in left_behind throws on a missing
  // one.
  for (const char* leaf : {"home", "config", "data", "cache", "state", "runtime"}) {
    std::filesystem::create_directories(folder.path() / leaf);
  }
  env.push_back("HOME=" + at("home"));
  env.push_back("XDG_CONFIG_HOME=" + at("config"));
  env.push_back("XDG_DATA_HOME=" + at("data"));
  env.push_back("XDG_CACHE_HOME=" + at("cache"));
  env.push_back("XDG_STATE_HOME=" + at("state"));
  env.push_back("XDG_RUNTIME_DIR=" + at("runtime"));
  env.push_back("LANG=C.UTF-8");
  // PEMO_BINARY_DIR names the build folder of the program under test.
  std::vector<std::string> argv{PEMO_BINARY_DIR "/pemo"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argv_c, env_c;
  // data() of the non-const strings gives the char* that g_spawn_sync takes; argv and env must
  // outlive the call.
  for (auto& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  for (auto& e : env) env_c.push_back(e.data());
  env_c.push_back(nullptr);
  Ran ran;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Running from the temporary home keeps files written relative to the working folder where
  // left_behind looks.
  const std::string cwd = at("home");
  if (!g_spawn_sync(cwd.c_str(), argv_c.data(), env_c.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &status, &error)) {
    ADD_FAILURE() << "pemo did not start: " << error->message;
    g_error_free(error);
    return ran;
  }
  ran.out = out;
  ran.err = err;
  g_free(out);
  g_free(err);
  // A child killed by a signal reports 128 plus the signal number, so an abort shows as 134 rather
  // than 1.
  ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

// What a start left in the user's folders: nothing, when the program never
// got going.
std::vector<std::string> left_behind(const testing::TempFolder& folder) {
  std::vector<std::string> found;
  for (const char* leaf : {"home", "config", "data", "cache", "state"}) {
    // The runtime folder is not walked.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path() / leaf)) {
      found.push_back(std::filesystem::relative(entry.path(), folder.path()).string());
    }
  }
  return found;
}

TEST(ProgramCommandLine, VersionAndHelpNeedNoDisplay) {
  testing::TempFolder folder;
  const Ran version = run_pemo(folder, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, kVersionLine);
  EXPECT_EQ(version.err, "");
  const Ran help = run_pemo(folder, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, answer_command_line({"--help"})->out);
  EXPECT_EQ(help.err, "");
  // A misspelt option gets exactly the usage error that the in-process answer gives.
  const Ran wrong = run_pemo(folder, {"--versione"});
  EXPECT_EQ(wrong.exit_code, kUsageExitCode);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, answer_command_line({"--versione"})->err);
  EXPECT_EQ(left_behind(folder), std::vector<std::string>{});
}

struct DisplayCase {
  const char* name;
  std::vector<std::string> env;
  std::string err;
};

class ProgramWithoutDisplay : public ::testing::TestWithParam<DisplayCase> {};

// One line and exit status 1, no abort (and no core), nothing started.
TEST_P(ProgramWithoutDisplay, SaysSoAndExitsWith1) {
  testing::TempFolder folder;
  // No arguments and only the case's display variables, so the program tries to open a display and
  // must fail.
  const Ran ran = run_pemo(folder, {}, GetParam().env);
  EXPECT_EQ(ran.exit_code, 1);
  EXPECT_EQ(ran.err, GetParam().err);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(left_behind(folder), std::vector<std::string>{});
}

// With both variables set, the message names WAYLAND_DISPLAY before DISPLAY; with neither set, it
// says so.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramWithoutDisplay,
    ::testing::Values(
        DisplayCase{"none_named",
                    {},
                    "pemo: impossibile aprire il display: né WAYLAND_DISPLAY né DISPLAY sono impostate\n"},
        // Display numbers and sockets that nothing serves.
        DisplayCase{"x11_display_not_there",
                    {"DISPLAY=:59173"},
                    "pemo: impossibile aprire il display (DISPLAY=:59173)\n"},
        DisplayCase{
            "both_not_there",
            {"DISPLAY=:59173", "WAYLAND_DISPLAY=pemo-no-such-socket"},
            "pemo: impossibile aprire il display (WAYLAND_DISPLAY=pemo-no-such-socket, DISPLAY=:59173)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pemo
