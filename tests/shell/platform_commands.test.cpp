#include "shell/platform_commands.hpp"

#include <gtest/gtest.h>

#include "platform/desktop/doubles/recording_notifier.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using testing::RecordingNotifier;

struct NotificationRig {
  NotificationRig() { services.notifier = &notifier; }
  Result<json> run(const std::string& command, const json& args = json::object()) {
    return run_platform_command("plugin:notification|" + command, args, services);
  }
  AppManifest manifest = build_app_context(PageFiles{}).value();
  RecordingNotifier notifier;
  PlatformServices services{&manifest};
};

TEST(NotificationCommands, PermissionFollowsWhetherAServerAnswers) {
  for (bool server : {true, false}) {
    NotificationRig rig;
    rig.notifier.set_available(server);
    EXPECT_EQ(rig.run("is_permission_granted").value(), json(server));
    EXPECT_EQ(rig.run("request_permission").value(), json(server ? "granted" : "denied"));
  }
  NotificationRig none;
  none.services.notifier = nullptr;
  EXPECT_EQ(none.run("is_permission_granted").value(), json(false));
  EXPECT_EQ(none.run("notify", {{"options", {{"title", "Pemo"}}}}).error(), "notifiche non disponibili");
}

TEST(NotificationCommands, NotifyShowsTitleAndBody) {
  NotificationRig rig;
  EXPECT_EQ(rig.run("notify", {{"options", {{"title", "Pemo"}, {"body", "Respira"}}}}).value(),
            json(nullptr));
  EXPECT_EQ(rig.run("notify", {{"options", {{"title", "Solo titolo"}, {"body", nullptr}}}}).value(),
            json(nullptr));
  EXPECT_EQ(rig.notifier.shown(),
            (std::vector<RecordingNotifier::Shown>{{"Pemo", "Respira"}, {"Solo titolo", ""}}));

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
    EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
  }
  EXPECT_TRUE(rig.notifier.shown().empty());
}

}  // namespace
}  // namespace pemo
