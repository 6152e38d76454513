// The notifier against notification services on the private session bus:
// one that answers, none at all, and one that takes every call and never
// answers. Real time: the limits are the notifier's own. Each check turns on
// what happened, not on how soon: a limit that a check must not meet is set
// far away, and waits are bounded only against a hang.
#include "platform/desktop/notifications/dbus_notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "platform/core/doubles/fake_clock.hpp"
#include "support/fake_notification_server.hpp"

namespace pemo::testing {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLimit{400};
// A limit no call of the test reaches.
constexpr milliseconds kFar{600'000};
// How long a wait may take before the test counts it as hung.
constexpr std::chrono::seconds kHang{60};

// Shows one notification and hands back its outcome.
std::future<Status> show(Notifier& notifier, const std::string& title, const std::string& body) {
  auto outcome = std::make_shared<std::promise<Status>>();
  auto future = outcome->get_future();
  notifier.show(title, body, [outcome](Status s) { outcome->set_value(std::move(s)); });
  return future;
}

template <class T>
bool ready(std::future<T>& f) {
  return f.wait_for(kHang) == std::future_status::ready;
}

TEST(DbusNotifier, AnsweringServiceShowsTitleBodyAndIcon) {
  FakeNotificationServer server;
  const RgbaIcon icon{2, 1, std::vector<std::uint8_t>(8, 0xff)};
  DbusNotifier notifier("Pemo", icon, kLimit);
  EXPECT_TRUE(notifier.available());
  auto first = show(notifier, "Pemo", "Fai una pausa");
  auto second = show(notifier, "Solo titolo", "");
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  const auto shown = server.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].app_name, "Pemo");
  EXPECT_EQ(shown[0].summary, "Pemo");
  EXPECT_EQ(shown[0].body, "Fai una pausa");
  EXPECT_EQ(shown[1].summary, "Solo titolo");
}

TEST(DbusNotifier, ASilentServiceNeverHoldsTheCaller) {
  FakeNotificationServer server(/*silent=*/true);
  {
    // With a limit far away, nothing but the service could end a call: show()
    // returns all the same, and both calls are at the service at once,
    // neither behind the other.
    DbusNotifier notifier("Pemo", {}, kFar);
    auto shown = std::async(std::launch::async, [&] {
      (void)show(notifier, "Pemo", "uno");
      (void)show(notifier, "Pemo", "due");
    });
    ASSERT_TRUE(ready(shown)) << "show() waited for the service";
    ASSERT_TRUE(server.wait_for(2, kHang));
  }

  // The limit ends each call with its text.
  DbusNotifier notifier("Pemo", {}, kLimit);
  auto first = show(notifier, "Pemo", "tre");
  auto second = show(notifier, "Pemo", "quattro");
  for (auto* outcome : {&first, &second}) {
    ASSERT_TRUE(ready(*outcome));
    const Status shown = outcome->get();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "il servizio di notifiche non ha risposto entro 400 ms");
  }
  // The first look ends at the limit too.
  auto looked = std::async(std::launch::async, [&] { return notifier.available(); });
  ASSERT_TRUE(ready(looked));
  EXPECT_FALSE(looked.get());
}

// Only the first look is waited for; later ones answer from what the last
// finished look found while their own is still at the service.
TEST(DbusNotifier, LaterLooksAnswerWithoutWaiting) {
  FakeNotificationServer server(/*silent=*/true);
  DbusNotifier notifier("Pemo", {}, kFar);
  auto first = std::async(std::launch::async, [&] { return notifier.available(); });
  ASSERT_TRUE(server.wait_for_calls("GetServerInformation", 1, kHang));
  server.fail_held();
  ASSERT_TRUE(ready(first));
  EXPECT_FALSE(first.get());

  auto later = std::async(std::launch::async, [&] {
    bool any = false;
    for (int i = 0; i < 4; ++i) any = notifier.available() || any;
    return any;
  });
  ASSERT_TRUE(ready(later)) << "a later look waited for the service";
  EXPECT_FALSE(later.get());
  EXPECT_TRUE(server.wait_for_calls("GetServerInformation", 2, kHang)) << "no new look";
}

TEST(DbusNotifier, GoingWithCallsUnderWayDropsTheirOutcomes) {
  FakeNotificationServer server(/*silent=*/true);
  std::atomic<int> outcomes{0};
  {
    DbusNotifier notifier("Pemo", {}, kFar);
    notifier.show("Pemo", "x", [&](const Status&) { ++outcomes; });
    ASSERT_TRUE(server.wait_for(1, kHang));
  }
  EXPECT_EQ(outcomes, 0);
}

// Without a service, calls fail within the limit (the bus may first try to
// start one from some desktop's activation file); a service that comes
// later is found by the next look.
TEST(DbusNotifier, WithoutAServiceCallsFailUntilOneComes) {
  DbusNotifier notifier("Pemo", {}, kLimit);
  auto looked = std::async(std::launch::async, [&] { return notifier.available(); });
  ASSERT_TRUE(ready(looked));
  EXPECT_FALSE(looked.get());
  auto outcome = show(notifier, "Pemo", "x");
  ASSERT_TRUE(ready(outcome));
  const Status shown = outcome.get();
  EXPECT_FALSE(shown);
  if (!shown) {
    EXPECT_FALSE(shown.error().empty());
  }

  FakeNotificationServer server;
  // Each call starts a new look; one of them finds the service.
  const auto until = std::chrono::steady_clock::now() + kHang;
  while (!notifier.available() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(notifier.available());
  auto later = show(notifier, "Pemo", "y");
  ASSERT_TRUE(ready(later));
  EXPECT_TRUE(later.get());
}

// One event, one notification: the same words again within the window
// replace the last one shown with them, even while that one is still on its
// way to the service; other words, or the same after the window, are new.
TEST(DbusNotifier, TheSameWordsWithinTheWindowReplaceTheLastOne) {
  FakeNotificationServer server;
  FakeClock clock;
  DbusNotifier notifier("Pemo", {}, kFar, "com.belnox.pemo", &clock);
  // The delivery's and the page's notification of one intervention, sent
  // without waiting for each other.
  auto delivered = show(notifier, "Pemo", "Fai una pausa");
  auto page = show(notifier, "Pemo", "Fai una pausa");
  ASSERT_TRUE(ready(delivered) && ready(page));
  ASSERT_TRUE(delivered.get() && page.get());
  const auto first = server.shown();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].replaces_id, 0u);
  EXPECT_EQ(first[1].replaces_id, first[0].id) << "a second notification of the same words";
  EXPECT_EQ(first[1].id, first[0].id);
  const std::uint32_t shown_id = first[0].id;

  const struct {
    const char* name;
    std::int64_t advance_ms;
    const char* body;
    bool replaces;
  } steps[] = {
      {"other words (the evening reminder)", 0, "Due minuti per il check-in serale", false},
      {"the same words at the window's end", DbusNotifier::kReplaceWindowMs, "Fai una pausa", true},
      {"the same words past the window", DbusNotifier::kReplaceWindowMs + 1, "Fai una pausa", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    clock.advance(step.advance_ms);
    auto outcome = show(notifier, "Pemo", step.body);
    ASSERT_TRUE(ready(outcome));
    ASSERT_TRUE(outcome.get());
    const auto last = server.shown().back();
    EXPECT_EQ(last.replaces_id, step.replaces ? shown_id : 0u);
    EXPECT_EQ(last.desktop_entry, "com.belnox.pemo");
    EXPECT_EQ(last.actions, (std::vector<std::string>{"default", "Mostra Pemo"}));
  }

  // One the service closed is not replaced: it shows anew.
  auto again = show(notifier, "Pemo", "Ancora");
  ASSERT_TRUE(ready(again) && again.get());
  server.close(server.shown().back().id);
  // Signals and answers come in order: a show after the close sees it.
  auto probe = show(notifier, "Pemo", "sonda");
  ASSERT_TRUE(ready(probe) && probe.get());
  auto after_close = show(notifier, "Pemo", "Ancora");
  ASSERT_TRUE(ready(after_close) && after_close.get());
  EXPECT_EQ(server.shown().back().replaces_id, 0u);
}

// A replacement the service refuses (Plasma refuses the same words again
// within a moment) leaves the one shown standing: the same words later
// replace it rather than add a second.
TEST(DbusNotifier, ARefusedReplacementLeavesTheOneShownToReplace) {
  FakeNotificationServer server;
  server.refuse_repeats(true);
  FakeClock clock;
  DbusNotifier notifier("Pemo", {}, kFar, "", &clock);
  auto delivered = show(notifier, "Pemo", "Fai una pausa");
  auto page = show(notifier, "Pemo", "Fai una pausa");
  ASSERT_TRUE(ready(delivered) && ready(page));
  ASSERT_TRUE(delivered.get());
  EXPECT_FALSE(page.get()) << "the service refused it";
  ASSERT_EQ(server.shown().size(), 1u);
  const std::uint32_t shown_id = server.shown()[0].id;

  server.refuse_repeats(false);
  clock.advance(DbusNotifier::kReplaceWindowMs / 2);
  auto later = show(notifier, "Pemo", "Fai una pausa");
  ASSERT_TRUE(ready(later) && later.get());
  ASSERT_EQ(server.shown().size(), 2u);
  EXPECT_EQ(server.shown().back().replaces_id, shown_id) << "a second notification of the same words";
}

// Runs the default main context until `done`, at most kHang.
template <class F>
bool pump_until(F done) {
  const auto end = std::chrono::steady_clock::now() + kHang;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// A click on one of our notifications reaches the handler on the main thread
// with the token the service sent just before; anything else does not.
TEST(DbusNotifier, AClickOnOursReachesTheHandlerWithItsToken) {
  FakeNotificationServer server;
  DbusNotifier notifier("Pemo", {}, kFar);
  std::vector<std::string> tokens;
  std::vector<std::thread::id> threads;
  notifier.on_activated([&](const std::string& token) {
    tokens.push_back(token);
    threads.push_back(std::this_thread::get_id());
  });
  auto shown = show(notifier, "Pemo", "Fai una pausa");
  ASSERT_TRUE(ready(shown) && shown.get());
  const std::uint32_t id = server.shown().back().id;

  // Another connection on the bus, playing the service.
  GError* error = nullptr;
  GDBusConnection* impostor = private_session_connection(&error);
  ASSERT_NE(impostor, nullptr) << (error ? error->message : "");
  const auto impostor_click = [&] {
    g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActivationToken",
                                  g_variant_new("(us)", id, "stolen"), nullptr);
    g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
  };

  const struct {
    const char* name;
    std::function<void()> act;
    std::optional<std::string> token;  // what the handler gets; none: not called
  } cases[] = {
      {"an XDG activation token", [&] { server.click(id, "xdg-token-1"); }, "xdg-token-1"},
      {"an X11 startup id", [&] { server.click(id, "pemo-1234_TIME5678"); }, "pemo-1234_TIME5678"},
      {"no token", [&] { server.click(id, std::nullopt); }, ""},
      {"another action", [&] { server.click(id, "t", "other"); }, std::nullopt},
      {"not our notification", [&] { server.click(id + 100, "t"); }, std::nullopt},
      {"not the service", impostor_click, std::nullopt},
      {"the token of another action is not reused",
       [&] {
         server.click(id, "t", "other");
         server.click(id, std::nullopt);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tokens.clear();
    c.act();
    // A plain click after it: the handler runs for it, and so after any
    // run for the case.
    server.click(id, "marker");
    ASSERT_TRUE(pump_until([&] { return !tokens.empty() && tokens.back() == "marker"; }));
    std::vector<std::string> expected;
    if (c.token) expected.push_back(*c.token);
    expected.push_back("marker");
    EXPECT_EQ(tokens, expected);
    for (const auto& t : threads) EXPECT_EQ(t, std::this_thread::get_id()) << "not on the main thread";
    threads.clear();
  }

  // Closed, it is no longer ours.
  server.close(id);
  auto other = show(notifier, "Pemo", "altro");
  ASSERT_TRUE(ready(other) && other.get());
  tokens.clear();
  server.click(id, "late");
  server.click(server.shown().back().id, "marker");
  ASSERT_TRUE(pump_until([&] { return !tokens.empty(); }));
  EXPECT_EQ(tokens, (std::vector<std::string>{"marker"}));
  g_object_unref(impostor);
}

}  // namespace
}  // namespace pemo::testing
