#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "manifest/manifest.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/core/doubles/manual_queue.hpp"
#include "platform/core/doubles/manual_runtime.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"
#include "shell/platform_commands.hpp"

namespace pemo::testing {

// Sends page calls that run on the runtime (the updater's) from the window
// "main" through the permission list, running the spawned tasks by hand; a
// call answered before its task ran fails the test.
class PageCalls {
 public:
  PageCalls() { manifest_.permissions = default_permission_list(); }

  std::shared_ptr<RecordingReply> call(const std::string& name, nlohmann::json args) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(
        route_page_call(CommandRequest{name, std::move(args), "main", true, reply}, services, dispatcher_));
    EXPECT_FALSE(reply->answered()) << name << " must not block the main thread";
    runtime_.run_all();
    return reply;
  }

  PlatformServices services{&manifest_, nullptr, nullptr, nullptr, &runtime_};

 private:
  AppManifest manifest_;
  FakeClock clock_;
  ManualRuntime runtime_{clock_};
  ManualQueue local_queue_;
  Dispatcher dispatcher_{runtime_, local_queue_, nullptr, CommandRunner{}};
};

}  // namespace pemo::testing
