#pragma once
// The monitor's world in doubles: fake clock and runtime, recording HTTP,
// in-memory credential store, tray, desktop and notifier, scripted desktop
// activity, a state folder of its own. Resets the process-wide values the
// monitor shares.
#include <sstream>
#include <string>
#include <vector>

#include "monitor/activity_snapshot.hpp"
#include "monitor/context_flag.hpp"
#include "monitor/monitor_context.hpp"
#include "platform/activity/doubles/scripted_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/core/doubles/manual_runtime.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "platform/desktop/doubles/fake_tray.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"
#include "platform/desktop/doubles/recording_notifier.hpp"
#include "platform/http/doubles/recording_http.hpp"
#include "platform/system/doubles/map_environment.hpp"
#include "state/app_state.hpp"
#include "state/session.hpp"
#include "state/tray_status.hpp"
#include "support/files.hpp"

namespace pemo::testing {

inline const std::string kBase = "https://backend.example";

struct MonitorRig {
  MonitorRig() {
    clear_cached_session();
    record_persist_error(std::nullopt);
    set_context_adjusted(false);
    auto menu = tray.create_menu({});
    (void)tray.build_icon(kTrayId, {}, menu.value(), kTooltipInactive, [](const std::string&) {});
  }
  ~MonitorRig() {
    clear_cached_session();
    record_persist_error(std::nullopt);
    set_context_adjusted(false);
  }

  // The diagnostic lines written so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(diag.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> events_named(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : desktop.events())
      if (event == name) out.push_back(payload.dump());
    return out;
  }

  FakeClock clock;
  ManualRuntime runtime{clock};
  RecordingHttp http;
  MemoryCredentialStore store;
  FakeTray tray;
  RecordingDesktop desktop;
  RecordingNotifier notifier;
  ScriptedActivitySource activity;
  // The state client writes its backlog file, flushed to disk, at every tick.
  TempFolder state_home{memory_backed_folder()};
  MapEnvironment env{{"XDG_STATE_HOME", state_home.path().string()}};
  AppState state{clock.monotonic_ms()};
  std::ostringstream diag;
  MonitorContext ctx{state, tray, desktop, notifier, store, http, runtime, activity, env, diag};
};

}  // namespace pemo::testing
