#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/activity/activity_source.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/desktop/autostart/autostart.hpp"
#include "platform/desktop/window/url_opener.hpp"
#include "platform/system/environment.hpp"
#include "shell/dispatcher.hpp"
#include "state/access_token.hpp"
#include "state/app_state.hpp"
#include "state/tray_status.hpp"

namespace pemo {

// The sign-in pages that open_google_consent may open: Google accounts and
// the Microsoft identity platform. Fixed in the program whatever the build
// settings say; compared byte for byte as prefixes.
inline constexpr std::string_view kConsentUrlPrefixes[] = {
    "https://accounts.google.com/",
    "https://login.microsoftonline.com/",
};

// What the sixteen local commands act on. Every reference is owned by
// start-up (or a test) and outlives every call.
struct LocalContext {
  AppState& state;
  TrayStatus& tray_status;
  const Environment& env;
  CredentialStore& credentials;
  UrlOpener& opener;
  Autostart& autostart;
  // Starts the monitor when its own conditions hold; acts once per process.
  std::function<void()> start_monitoring;
  // What get_current_indices' sampler tick asks: the desktop and the
  // monotonic clock (the tuning values come from `env`).
  ActivitySource& activity;
  Clock& clock;
  // Where the commands' diagnostic lines go (standard error).
  std::ostream& diagnostics;
};

// Runs one of the sixteen local commands: decodes its camelCase arguments
// and gives the reply or the error text the page sees; get_config and
// get_current_indices reply with their records' text in declared order. Runs
// on the local queue (see Dispatcher), never on the main thread: the commands
// never overlap one another, but for get_current_indices while a command
// waits on the credential store (the command goes on once that reading has
// ended), and a prompt holds up only them.
Result<LocalReply> run_local_command(std::string_view name, const nlohmann::json& args, LocalContext& ctx);

// Whether `url` begins with one of kConsentUrlPrefixes. Pure.
bool is_consent_url(std::string_view url);

}  // namespace pemo
