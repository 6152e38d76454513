/*
 * Drives run_platform_command through recording doubles and checks what the notification and
 * accessibility commands answer and refuse. Each test builds an AppManifest from empty page files
 * and a PlatformServices that points at it. The notifier and desktop pointers are set per test,
 * and a null pointer means the host has no such service. Argument errors are compared as text, so
 * their wording and the key they name are part of what is checked.
 */
#include "shell/platform_commands.hpp"

#include <gtest/gtest.h>

#include "platform/desktop/doubles/recording_desktop.hpp"
#include "platform/desktop/doubles/recording_notifier.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using testing::RecordingDesktop;
using testing::RecordingNotifier;

// Members are built in declaration order, so the manifest and notifier exist before services takes
// the manifest's address. The constructor then adds the notifier.
struct NotificationRig {
  NotificationRig() { services.notifier = &notifier; }
  // Tests give only the command name: notify becomes plugin:notification|notify.
  Result<json> run(const std::string& command, const json& args = json::object()) {
    return run_platform_command("plugin:notification|" + command, args, services);
  }
  AppManifest manifest = build_app_context(PageFiles{}).value();
  RecordingNotifier notifier;
  PlatformServices services{&manifest};
};

TEST(NotificationCommands, PermissionFollowsWhetherAServerAnswers) {
  // The notifier's availability decides both answers. Available gives true and granted;
  // unavailable gives false and denied.
  for (bool server : {true, false}) {
    NotificationRig rig;
    rig.notifier.set_available(server);
    EXPECT_EQ(rig.run("is_permission_granted").value(), json(server));
    EXPECT_EQ(rig.run("request_permission").value(), json(server ? "granted" : "denied"));
  }
  // With no notifier at all, the permission check answers false rather than failing, while notify
  // fails with its own text.
  NotificationRig none;
  none.services.notifier = nullptr;
  EXPECT_EQ(none.run("is_permission_granted").value(), json(false));
  EXPECT_EQ(none.run("notify", {{"options", {{"title", "Pemo"}}}}).error(), "notifiche non disponibili");
}

TEST(NotificationCommands, NotifyShowsTitleAndBody) {
  NotificationRig rig;
  EXPECT_EQ(rig.run("notify", {{"options", {{"title", "Pemo"}, {"body", "Respira"}}}}).value(),
            json(nullptr));
  // A null body is shown as an empty string, as the second recorded pair shows.
  EXPECT_EQ(rig.run("notify", {{"options", {{"title", "Solo titolo"}, {"body", nullptr}}}}).value(),
            json(nullptr));
  EXPECT_EQ(rig.notifier.shown(),
            (std::vector<RecordingNotifier::Shown>{{"Pemo", "Respira"}, {"Solo titolo", ""}}));

  // A failure inside the notifier reaches the page with the notifier's own text.
  rig.notifier.fail_with("nessun server");
  EXPECT_EQ(rig.run("notify", {{"options", {{"title", "Pemo"}}}}).error(), "nessun server");
}

TEST(NotificationCommands, BadArgumentsAreRefusedWithTheirKey) {
  NotificationRig rig;
  const std::pair<json, std::string> cases[] = {
      {json::object(),
       "invalid args `options` for command `plugin:notification|notify`: command plugin:notification|notify "
       "missing required key options"},
      {{{"options", "x"}}, "invalid args `options` for command `plugin:notification|notify`: "},
      {{{"options", {{"body", "b"}}}}, "invalid args `title` for command `plugin:notification|notify`: "},
      {{{"options", {{"title", 3}}}}, "invalid args `title` for command `plugin:notification|notify`: "},
  };
  for (const auto& [args, prefix] : cases) {
    const auto got = rig.run("notify", args);
    ASSERT_FALSE(got) << args.dump();
    // rfind at position 0 is a starts-with test. Only each case's prefix, which names the
    // offending key, is fixed.
    EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
  }
  // None of the refused calls reached the notifier.
  EXPECT_TRUE(rig.notifier.shown().empty());
}

TEST(AnnounceCommand, TheWindowSaysTheLineOnce) {
  AppManifest manifest = build_app_context(PageFiles{}).value();
  RecordingDesktop desktop;
  PlatformServices services{&manifest, &desktop};
  const std::string line = "Sto monitorando — tutto sereno.";
  EXPECT_EQ(run_platform_command("plugin:accessibility|announce", {{"message", line}}, services).value(),
            json(nullptr));
  EXPECT_EQ(desktop.announced(), std::vector<std::string>{line});
}

TEST(AnnounceCommand, RefusesWhatCannotBeSaid) {
  AppManifest manifest = build_app_context(PageFiles{}).value();
  RecordingDesktop desktop;
  PlatformServices services{&manifest, &desktop};
  const std::string prefix = "invalid args `message` for command `plugin:accessibility|announce`: ";
  for (const auto& [args, error] : std::vector<std::pair<json, std::string>>{
           {json::object(), prefix + "command plugin:accessibility|announce missing required key message"},
           {{{"message", 3}}, prefix + "invalid type: integer `3`, expected a string"},
           {{{"message", " \n"}}, prefix + "a blank message"},
       }) {
    EXPECT_EQ(run_platform_command("plugin:accessibility|announce", args, services).error(), error) << args;
  }
  // With no window and failing window operations, the desktop still receives the line, but the
  // command answers announce failed.
  desktop.has_window = false;
  desktop.fail_window_ops = true;
  EXPECT_EQ(run_platform_command("plugin:accessibility|announce", {{"message", "x"}}, services).error(),
            "announce failed");
  // Services built without a desktop refuse the command before anything is said.
  PlatformServices without{&manifest};
  EXPECT_EQ(run_platform_command("plugin:accessibility|announce", {{"message", "x"}}, without).error(),
            "annunci non disponibili");
  // The one recorded line is the failed attempt that reached the desktop. Argument refusals and
  // the call without a desktop leave no record.
  EXPECT_TRUE(desktop.announced() == std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace pemo
