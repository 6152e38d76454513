/*
 * Checks when a waiting intervention becomes due and how it is delivered. delivery_due is driven
 * by a table of snapshots against a switch baseline. run_intervention_delivery runs on a rig whose
 * fake clock records each sleep between checks. deliver_intervention is called directly to check
 * the order and failure handling of its three steps: a native notification, an "intervention"
 * event to the desktop, and presenting the main window. Before each run, record_activity writes
 * the shared activity snapshot that the checks read.
 */
#include "monitor/delivery.hpp"

#include <gtest/gtest.h>

#include "monitor_rig.hpp"

namespace pemo {
namespace {

using testing::MonitorRig;

// Each threshold is pinned by a pair one unit apart. Idle of 60,000 ms is due. A stay of at most
// 600,000 ms is due only with at least 5,000 ms of idle. Any switch count other than the baseline,
// 5 or 3 against 4, is due. 1,800,000 ms elapsed is due whatever the activity.
TEST(DeliveryDue, Thresholds) {
  struct Case {
    std::uint64_t dwell_ms, idle_ms, switches;
    std::int64_t elapsed_ms;
    bool due;
  };
  // Baseline of switches: 4. A long stay (one hour) unless the case says otherwise.
  const Case cases[] = {
      {3'600'000, 59'999, 4, 0, false},
      {3'600'000, 60'000, 4, 0, true},
      {600'000, 5'000, 4, 0, true},
      {600'001, 5'000, 4, 0, false},
      {0, 4'999, 4, 0, false},
      {3'600'000, 0, 5, 0, true},
      {3'600'000, 0, 3, 0, true},
      {3'600'000, 0, 4, 1'799'999, false},
      {3'600'000, 0, 4, 1'800'000, true},
  };
  // The message prints the four inputs so that a failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(delivery_due(ActivitySnapshot{c.dwell_ms, c.idle_ms, c.switches}, 4, c.elapsed_ms), c.due)
        << c.dwell_ms << " " << c.idle_ms << " " << c.switches << " " << c.elapsed_ms;
  }
}

// The inner quotes check that serialization escapes them.
const InterventionEvent kEvent{"iv-1", "Fai una pausa \"breve\""};

// The expected text is compact JSON with no spaces, id before message_text, and each inner quote
// written as \".
TEST(InterventionEvent, CompactObjectWithIdThenMessage) {
  EXPECT_EQ(serialize_intervention_event(kEvent),
            R"({"id":"iv-1","message_text":"Fai una pausa \"breve\""})");
}

// With a one-hour stay, no idle and no switch, only the elapsed rule can fire. Checks come every
// 5,000 ms, so 360 sleeps reach 1,800,000 ms, and the notification is shown once.
TEST(Delivery, BusyUserGetsItThirtyMinutesAfterTheStart) {
  MonitorRig rig;
  record_activity(3'600'000, 0, false);  // one long stay, no pause
  run_intervention_delivery(rig.ctx, kEvent);
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::int64_t>(360, 5'000));
  EXPECT_EQ(rig.notifier.shown().size(), 1u);
}

TEST(Delivery, ASwitchSeenByATickDeliversAtTheNextCheck) {
  MonitorRig rig;
  record_activity(3'600'000, 0, false);
  // The tick that sees the switch comes while the task sleeps its second check.
  struct SwitchingClock final : Clock {
    explicit SwitchingClock(Clock& inner) : inner(inner) {}
    std::int64_t monotonic_ms() override { return inner.monotonic_ms(); }
    std::int64_t wall_ms() override { return inner.wall_ms(); }
    void sleep_ms(std::int64_t ms) override {
      inner.sleep_ms(ms);
      if (++sleeps == 2) record_activity(0, 0, true);
    }
    Clock& inner;
    int sleeps = 0;
  } clock(rig.clock);
  // rig.ctx is bound to rig.runtime, so a context is built by hand with a runtime that sleeps
  // through the wrapping clock.
  testing::ManualRuntime runtime(clock);
  run_intervention_delivery(MonitorContext{rig.state, rig.tray, rig.desktop, rig.notifier, rig.store,
                                           rig.http, runtime, rig.activity, rig.env, rig.diag},
                            kEvent);
  EXPECT_EQ(clock.sleeps, 2);
  EXPECT_EQ(rig.notifier.shown().size(), 1u);
}

TEST(Delivery, DeliversNotificationEventAndWindowInThatOrder) {
  MonitorRig rig;
  record_activity(0, 60'000, false);
  run_intervention_delivery(rig.ctx, kEvent);
  // Idle at 60,000 ms is due on the first check, before any sleep.
  EXPECT_TRUE(rig.clock.sleeps().empty());  // the first check is at once
  EXPECT_EQ(rig.notifier.shown(),
            (std::vector<testing::RecordingNotifier::Shown>{{"Pemo", "Fai una pausa \"breve\""}}));
  ASSERT_EQ(rig.desktop.events().size(), 1u);
  EXPECT_EQ(rig.desktop.events()[0].first, "intervention");
  // The event payload is the same JSON that serialize_intervention_event gives.
  EXPECT_EQ(rig.desktop.events()[0].second.dump(), serialize_intervention_event(kEvent));
  EXPECT_EQ(rig.desktop.calls(), (std::vector<std::string>{"present"}));
  // A timer's delivery has no user's token: the desktop's own channel.
  EXPECT_EQ(rig.desktop.presented_tokens(), std::vector<std::string>{""});
  // A delivery with no failures writes no diagnostic line.
  EXPECT_TRUE(rig.lines().empty());
}

// Every step runs even when an earlier one fails. The notifier and emit errors each write a line
// with their own prefix, the window is still presented, and a failing window operation adds no
// line.
TEST(Delivery, FailuresAreReportedAndTheLaterStepsStillHappen) {
  MonitorRig rig;
  rig.notifier.fail_with("The name org.freedesktop.Notifications was not provided by any .service files");
  rig.desktop.fail_emit = true;
  rig.desktop.fail_window_ops = true;
  deliver_intervention(rig.ctx, kEvent);
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{
                             "pemo: notifica nativa fallita: The name org.freedesktop.Notifications was not "
                             "provided by any .service files",
                             "pemo: emit evento intervention fallito: emit failed"}));
  EXPECT_EQ(rig.desktop.calls(), (std::vector<std::string>{"present"}));
}

// A notification service that never answers: the event and the window come
// at once, the failure whenever the notifier gives up.
TEST(Delivery, EventAndWindowNeverWaitForTheNotification) {
  MonitorRig rig;
  // A silent notifier keeps each request unanswered, so both deliveries finish their event and
  // window while two answers wait.
  rig.notifier.set_silent(true);
  deliver_intervention(rig.ctx, kEvent);
  deliver_intervention(rig.ctx, InterventionEvent{"iv-2", "Respira"});
  EXPECT_EQ(rig.notifier.shown().size(), 2u);
  EXPECT_EQ(rig.events_named("intervention").size(), 2u);
  EXPECT_EQ(rig.desktop.calls(), (std::vector<std::string>{"present", "present"}));
  EXPECT_TRUE(rig.lines().empty());

  // answer_kept answers every kept request with the given error and returns how many there were.
  // Each answer then writes its own failure line.
  EXPECT_EQ(rig.notifier.answer_kept(Status::error("nessuna risposta")), 2u);
  const std::string line = "pemo: notifica nativa fallita: nessuna risposta";
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{line, line}));
}

TEST(Delivery, WithoutTheMainWindowOnlyNotificationAndEvent) {
  MonitorRig rig;
  // Without a main window, no window call is made while the notification and event still go out.
  rig.desktop.has_window = false;
  deliver_intervention(rig.ctx, kEvent);
  EXPECT_EQ(rig.notifier.shown().size(), 1u);
  EXPECT_EQ(rig.desktop.events().size(), 1u);
  EXPECT_TRUE(rig.desktop.calls().empty());
}

}  // namespace
}  // namespace pemo
