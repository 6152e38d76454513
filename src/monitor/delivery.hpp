#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "monitor/activity_snapshot.hpp"
#include "monitor/monitor_context.hpp"

namespace pemo {

inline constexpr const char* kInterventionEventName = "intervention";
inline constexpr const char* kNotificationTitle = "Pemo";
// A delivery task looks at the activity snapshot this often.
inline constexpr std::int64_t kDeliveryCheckMs = 5'000;

// What the page receives with the event "intervention".
struct InterventionEvent {
  std::string id;
  std::string message_text;
  bool operator==(const InterventionEvent&) const = default;
};

// {"id":...,"message_text":...} as a JSON value and as compact text. Pure.
nlohmann::json intervention_event_json(const InterventionEvent& event);
std::string serialize_intervention_event(const InterventionEvent& event);

// Whether now is a suitable moment: idle 60,000 ms or more; 1,800,000 ms or
// more since the task started; a foreground change since it started; or a
// short pause (idle 5,000 ms or more) in a window held 600,000 ms or less.
// Pure.
bool delivery_due(const ActivitySnapshot& now, std::uint64_t baseline_switch_count, std::int64_t elapsed_ms);

// One delivery task: waits, looking every 5 s (the first look at once), for
// a suitable moment as the last sampler tick saw it, then delivers and
// ends. Sleeps on the runtime's clock; a runtime thread.
void run_intervention_delivery(const MonitorContext& ctx, const InterventionEvent& event);

// Native notification "Pemo" with the message, the event "intervention" to
// the page, and the window "main" shown and focused (on the main thread).
// The notification is started first but not waited for; its failure becomes
// a diagnostic when the notifier reports it, maybe after the other steps.
// A failed event becomes a diagnostic; the window's failures are ignored.
// Any thread.
void deliver_intervention(const MonitorContext& ctx, const InterventionEvent& event);

}  // namespace pemo
