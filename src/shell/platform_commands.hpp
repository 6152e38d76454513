#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "manifest/manifest.hpp"
#include "platform/core/runtime.hpp"
#include "platform/desktop/notifications/notifier.hpp"
#include "platform/desktop/window/desktop.hpp"
#include "platform/desktop/window/url_opener.hpp"
#include "shell/dispatcher.hpp"
#include "shell/updater.hpp"

namespace pemo {

// What the platform's own commands ("plugin:NAME|command") act on. All
// pointers are owned by start-up and outlive every call; null = plugin absent.
struct PlatformServices {
  const AppManifest* manifest = nullptr;
  DesktopShell* desktop = nullptr;
  UrlOpener* opener = nullptr;
  Updater* updater = nullptr;
  // Where the updater's commands run, each on a long-lived task of its own
  // (they block on the network and the disk); null runs them on the calling
  // thread.
  Runtime* runtime = nullptr;
  // What a restart starts: resolved at start-up, before an update can
  // replace the file.
  std::filesystem::path executable = "/proc/self/exe";
  // Native notifications for the page's notification commands (run on the
  // runtime: "notify" waits for the service's answer, within the notifier's
  // time limit).
  Notifier* notifier = nullptr;
};

// Runs one platform command the permission list allowed. Main thread,
// except the updater's and notification commands, which route_page_call
// hands to the runtime.
Result<nlohmann::json> run_platform_command(const std::string& name, const nlohmann::json& args,
                                            PlatformServices& services);

// Routes one page call: platform commands are checked against the
// permission list and run here; everything else goes to the dispatcher.
// Returns whether the call was handled. Main thread.
bool route_page_call(CommandRequest request, PlatformServices& services, Dispatcher& dispatcher);

}  // namespace pemo
