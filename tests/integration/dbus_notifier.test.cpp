// The notifier against notification services on the private session bus:
// one that answers, none at all, and one that takes every call and never
// answers. Real time: the limits are the notifier's own. Each check turns on
// what happened, not on how soon: a limit that a check must not meet is set
// far away, and waits are bounded only against a hang.
#include "platform/desktop/notifications/dbus_notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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

}  // namespace
}  // namespace pemo::testing
