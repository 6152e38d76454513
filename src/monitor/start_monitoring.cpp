/*
 * Starts the state client and the intervention poller when consent, the backend settings and a
 * stored session are all present. A missing condition returns quietly, except a failed session
 * load, which is logged. The monitoring_started exchange lets only the first call that gets that
 * far continue. A device id from the credential store is preferred, with a random one for this run
 * when it fails. Each task receives its own copies of the context and the settings.
 */
#include "monitor/start_monitoring.hpp"

#include "monitor/poller.hpp"
#include "monitor/state_client.hpp"
#include "platform/core/random_id.hpp"
#include "state/session.hpp"
#include "state/text.hpp"
#include "state/tray_status.hpp"

namespace pemo {

void start_monitoring(const MonitorContext& ctx) {
  const AppConfig config = ctx.state.copy_config();
  if (!config.consent_given) return;
  if (is_blank(config.supabase_url) || is_blank(config.supabase_anon_key)) return;

  auto stored = load_stored_session(ctx.credentials);
  if (!stored) {
    write_diagnostic(ctx.diagnostics, stored.error());
    return;
  }
  // No stored session returns before the flag is set, so a later call can still start monitoring.
  if (!stored.value()) return;
  if (ctx.state.monitoring_started.exchange(true)) return;  // already running

  set_tray_tooltip(ctx.tray, kTooltipActive);

  std::string device_id;
  if (auto id = load_or_create_device_id(ctx.credentials); id) {
    device_id = std::move(*id);
  } else {
    write_diagnostic(ctx.diagnostics,
                     "device_id da keychain non disponibile (" + id.error() + "); uso id effimero");
    device_id = random_uuid_v4();
  }

  StateClientInputs inputs{config.supabase_url, config.supabase_anon_key, std::move(*stored.value()),
                           std::move(device_id), kStatePeriodMs};
  ctx.runtime.spawn_long([ctx, inputs = std::move(inputs)] { run_state_client(ctx, inputs); });
  ctx.runtime.spawn_long([ctx, url = config.supabase_url, key = config.supabase_anon_key] {
    run_intervention_poller(ctx, url, key, kPollPeriodMs);
  });
}

}  // namespace pemo
