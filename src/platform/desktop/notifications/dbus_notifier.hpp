#pragma once
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/desktop/icon.hpp"
#include "platform/desktop/notifications/notifier.hpp"

namespace pemo {

// Notifications through org.freedesktop.Notifications on the session bus,
// called asynchronously from a thread of the notifier's own (its own main
// context), each call with the notifier's time limit. A service that is on
// the bus but never answers costs a caller nothing: no lock is held across a
// call, and show() never waits. The first look at the service is the first
// available() call's (a look can start an activatable service). Any thread.
class DbusNotifier final : public Notifier {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{5'000};

  // `app_name`: who sends the notifications; `icon`: shown beside the text
  // when not empty (kept by copy); `limit`: how long one call may take.
  explicit DbusNotifier(std::string app_name, const RgbaIcon& icon = {},
                        std::chrono::milliseconds limit = kDefaultLimit);
  // Drops the calls still under way without running their `done`.
  ~DbusNotifier() override;
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  void show(const std::string& title, const std::string& body, Done done) override;
  bool available() override;
  void on_activated(Activated fn) override { activated_ = std::move(fn); }

 private:
  struct Glue;
  enum class Known { Unknown, Yes, No };

  // Runs `fn` on the notifier's thread.
  void post(std::function<void()> fn);
  void serve();
  // The notifier's thread only.
  GDBusConnection* bus(std::string& failure);
  void look();
  void send(const std::string& title, const std::string& body, Done done);
  std::string failure_text(GError* error) const;

  Activated activated_;  // set before the first show(); main thread
  const std::string app_name_;
  const std::chrono::milliseconds limit_;
  GVariant* image_ = nullptr;  // the icon as an "image-data" hint, or none
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancel_ = nullptr;

  // The notifier's thread only.
  GDBusConnection* bus_ = nullptr;
  int calls_ = 0;  // calls whose answer has not come back yet

  std::mutex mu_;
  std::condition_variable changed_;
  Known known_ = Known::Unknown;
  bool looking_ = false;

  std::thread thread_;
};

}  // namespace pemo
