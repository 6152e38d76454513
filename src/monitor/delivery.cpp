#include "monitor/delivery.hpp"

#include "state/convention.hpp"

namespace pemo {
namespace {

constexpr std::uint64_t kPauseMs = 60'000;
constexpr std::int64_t kLongestWaitMs = 1'800'000;
constexpr std::uint64_t kBriefPauseMs = 5'000;
constexpr std::uint64_t kShortStayMs = 600'000;

}  // namespace

nlohmann::json intervention_event_json(const InterventionEvent& event) {
  return nlohmann::json{{"id", event.id}, {"message_text", event.message_text}};
}

std::string serialize_intervention_event(const InterventionEvent& event) {
  // Ascending key order is also the declared order: id, message_text.
  return compact_json(intervention_event_json(event));
}

bool delivery_due(const ActivitySnapshot& now, std::uint64_t baseline_switch_count, std::int64_t elapsed_ms) {
  return now.idle_ms >= kPauseMs || elapsed_ms >= kLongestWaitMs ||
         now.switch_count != baseline_switch_count ||
         (now.idle_ms >= kBriefPauseMs && now.dwell_ms <= kShortStayMs);
}

void run_intervention_delivery(const MonitorContext& ctx, const InterventionEvent& event) {
  Clock& clock = ctx.runtime.clock();
  const std::int64_t started = clock.monotonic_ms();
  const std::uint64_t baseline = read_activity_snapshot().switch_count;
  while (!delivery_due(read_activity_snapshot(), baseline, clock.monotonic_ms() - started)) {
    clock.sleep_ms(kDeliveryCheckMs);
  }
  deliver_intervention(ctx, event);
}

void deliver_intervention(const MonitorContext& ctx, const InterventionEvent& event) {
  // Started first, never waited for: a notification service that does not
  // answer must not hold back the page or the window.
  std::ostream& diagnostics = ctx.diagnostics;
  ctx.notifier.show(kNotificationTitle, event.message_text, [&diagnostics](const Status& shown) {
    if (!shown) write_diagnostic(diagnostics, "notifica nativa fallita: " + shown.error());
  });
  if (auto sent = ctx.desktop.emit(kInterventionEventName, intervention_event_json(event)); !sent) {
    write_diagnostic(ctx.diagnostics, "emit evento intervention fallito: " + sent.error());
  }
  DesktopShell& desktop = ctx.desktop;
  desktop.post_to_main([&desktop] {
    // No user's request to carry a token: the desktop's own channel.
    if (desktop.has_main_window()) (void)desktop.present_main_window("");
  });
}

}  // namespace pemo
