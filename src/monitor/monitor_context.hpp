#pragma once
#include <ostream>
#include <string_view>

#include "platform/activity/activity_source.hpp"
#include "platform/core/runtime.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/desktop/notifications/notifier.hpp"
#include "platform/desktop/tray/tray.hpp"
#include "platform/desktop/window/desktop.hpp"
#include "platform/http/http_client.hpp"
#include "platform/system/environment.hpp"
#include "state/app_state.hpp"

namespace pemo {

// The running program as the monitor's tasks see it. Every reference is
// owned by start-up (or a test) and outlives every task; tasks hold copies
// of this record. Each member is safe from any thread as its own interface
// states (the sampler goes through the sampler lock of `state`).
struct MonitorContext {
  AppState& state;
  TrayFacility& tray;
  DesktopShell& desktop;
  Notifier& notifier;
  CredentialStore& credentials;
  HttpClientFactory& http;
  // Spawns the tasks; its clock is the one every task reads and sleeps on.
  Runtime& runtime;
  ActivitySource& activity;
  const Environment& env;
  // Standard error in the program.
  std::ostream& diagnostics;
};

// Writes one diagnostic line ("pemo: " + text + line end) in one piece, so
// lines of concurrent tasks never interleave.
void write_diagnostic(std::ostream& out, std::string_view text);

}  // namespace pemo
