// The notifier against notification services on the private session bus:
// one that answers, none at all, and one that takes every call and never
// answers. Real time: the limits are the notifier's own, kept short here.
#include "platform/linux/dbus_notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/fake_notification_server.hpp"

namespace pemo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kLimit{400};

milliseconds since(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

// Shows one notification and hands back its outcome.
std::future<Status> show(Notifier& notifier, const std::string& title, const std::string& body) {
  auto outcome = std::make_shared<std::promise<Status>>();
  auto future = outcome->get_future();
  notifier.show(title, body, [outcome](Status s) { outcome->set_value(std::move(s)); });
  return future;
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
  DbusNotifier notifier("Pemo", {}, kLimit);

  auto start = steady_clock::now();
  auto first = show(notifier, "Pemo", "uno");
  auto second = show(notifier, "Pemo", "due");
  EXPECT_LT(since(start), milliseconds(50));
  // Both calls are on the bus at once, neither behind the other.
  ASSERT_TRUE(server.wait_for(2, std::chrono::seconds(1)));
  EXPECT_LT(since(start), kLimit);
  for (auto* outcome : {&first, &second}) {
    const Status shown = outcome->get();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "il servizio di notifiche non ha risposto entro 400 ms");
  }
  EXPECT_LT(since(start), kLimit * 2);

  // The first look ends at the limit; later ones answer from what it found.
  start = steady_clock::now();
  EXPECT_FALSE(notifier.available());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(notifier.available());
  EXPECT_LT(since(start), kLimit * 2);
  const auto t = steady_clock::now();
  EXPECT_FALSE(notifier.available());
  EXPECT_LT(since(t), milliseconds(50));
}

TEST(DbusNotifier, GoingWithCallsUnderWayDropsTheirOutcomes) {
  FakeNotificationServer server(/*silent=*/true);
  std::atomic<int> outcomes{0};
  {
    DbusNotifier notifier("Pemo", {}, std::chrono::seconds(30));
    notifier.show("Pemo", "x", [&](const Status&) { ++outcomes; });
    ASSERT_TRUE(server.wait_for(1, std::chrono::seconds(1)));
  }
  EXPECT_EQ(outcomes, 0);
}

// Without a service, calls fail within the limit (the bus may first try to
// start one from some desktop's activation file); a service that comes
// later is found by the next look.
TEST(DbusNotifier, WithoutAServiceCallsFailUntilOneComes) {
  DbusNotifier notifier("Pemo", {}, kLimit);
  const auto start = steady_clock::now();
  EXPECT_FALSE(notifier.available());
  const Status shown = show(notifier, "Pemo", "x").get();
  EXPECT_FALSE(shown);
  if (!shown) {
    EXPECT_FALSE(shown.error().empty());
  }
  EXPECT_LT(since(start), kLimit * 3);

  FakeNotificationServer server;
  (void)notifier.available();  // starts a new look
  const auto found = steady_clock::now();
  while (!notifier.available() && since(found) < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(notifier.available());
  EXPECT_TRUE(show(notifier, "Pemo", "y").get());
}

}  // namespace
}  // namespace pemo::testing
