#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "manifest/manifest.hpp"
#include "platform/desktop.hpp"
#include "platform/url_opener.hpp"
#include "shell/dispatcher.hpp"

namespace pemo {

// What the platform's own commands ("plugin:NAME|command") act on. All
// pointers are owned by start-up and outlive every call; null = plugin absent.
struct PlatformServices {
  const AppManifest* manifest = nullptr;
  DesktopShell* desktop = nullptr;
  UrlOpener* opener = nullptr;
};

// Runs one platform command the permission list allowed. Main thread.
Result<nlohmann::json> run_platform_command(const std::string& name, const nlohmann::json& args,
                                            PlatformServices& services);

// Routes one page call: platform commands are checked against the
// permission list and run here; everything else goes to the dispatcher.
// Returns whether the call was handled. Main thread.
bool route_page_call(CommandRequest request, PlatformServices& services, Dispatcher& dispatcher);

}  // namespace pemo
