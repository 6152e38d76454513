#pragma once
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/desktop/icon.hpp"
#include "platform/desktop/notifications/notifier.hpp"

namespace pemo {

// Notifications through org.freedesktop.Notifications on the session bus,
// called asynchronously from a thread of the notifier's own (its own main
// context), each call with the notifier's time limit. A service that is on
// the bus but never answers costs a caller nothing: no lock is held across a
// call, and show() never waits. The first look at the service is the first
// available() call's (a look can start an activatable service). Any thread.
//
// One event, one notification: a notification with the same title and body
// as one shown less than kReplaceWindow ago replaces it (replaces_id) instead
// of adding a second; one sent while that one's Notify is still under way
// waits for its id (so its outcome may take up to twice the limit). Each
// notification offers the "default" action; the
// service's ActionInvoked for it, on one of ours and from the service's
// current owner, reaches the on_activated handler with the token of the
// ActivationToken signal the service sent just before (empty when none).
class DbusNotifier final : public Notifier {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{5'000};
  // Long enough to cover every path of one event (the page shows its own
  // notification of an intervention after the user answers a question);
  // short enough that a later event with the same words is news.
  static constexpr std::int64_t kReplaceWindowMs = 5 * 60'000;

  // `app_name`: who sends the notifications; `icon`: shown beside the text
  // when not empty (kept by copy); `limit`: how long one call may take;
  // `desktop_entry`: the application's desktop entry id without ".desktop"
  // (empty: none), by which a service finds the application to activate;
  // `clock` (kept; null: the system's) times kReplaceWindowMs.
  explicit DbusNotifier(std::string app_name, const RgbaIcon& icon = {},
                        std::chrono::milliseconds limit = kDefaultLimit, std::string desktop_entry = {},
                        Clock* clock = nullptr);
  // Drops the calls still under way without running their `done`.
  ~DbusNotifier() override;
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  void show(const std::string& title, const std::string& body, Done done) override;
  bool available() override;
  void on_activated(Activated fn) override { handler_->fn = std::move(fn); }

 private:
  struct Glue;
  enum class Known { Unknown, Yes, No };
  // The handler, shared with the calls that carry a click to the main thread
  // (they may run after the notifier has gone).
  struct Handler {
    Activated fn;  // main thread
  };
  using Words = std::pair<std::string, std::string>;  // title, body
  // What was last shown with some words. The notifier's thread only.
  struct Recent {
    std::uint32_t id = 0;                        // the service's id; 0 while none
    std::int64_t at_ms = 0;                      // monotonic, when it was sent
    bool under_way = false;                      // its Notify has not been answered yet
    std::vector<std::function<void()>> waiting;  // sends of the same words meanwhile
  };

  // Runs `fn` on the notifier's thread.
  void post(std::function<void()> fn);
  void serve();
  // The notifier's thread only.
  GDBusConnection* bus(std::string& failure);
  void forget_bus();
  void look();
  void send(const std::string& title, const std::string& body, Done done);
  void sent(const Words& words, std::uint32_t id);
  void signal(const char* sender, const char* member, GVariant* params);
  void forget(std::uint32_t id);
  bool ours(std::uint32_t id) const;
  std::string failure_text(GError* error) const;

  std::shared_ptr<Handler> handler_ = std::make_shared<Handler>();
  const std::string app_name_;
  const std::chrono::milliseconds limit_;
  const std::string desktop_entry_;
  SystemClock system_clock_;
  Clock& clock_;
  GVariant* image_ = nullptr;  // the icon as an "image-data" hint, or none
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancel_ = nullptr;

  // The notifier's thread only.
  GDBusConnection* bus_ = nullptr;
  int calls_ = 0;  // calls whose answer has not come back yet
  unsigned owner_watch_ = 0;
  unsigned signals_ = 0;
  std::string owner_;  // the service's unique name, empty while none
  std::map<Words, Recent> recent_;
  std::deque<std::uint32_t> ours_;               // ids of our notifications still shown, oldest first
  std::map<std::uint32_t, std::string> tokens_;  // ActivationToken by id, until its ActionInvoked

  std::mutex mu_;
  std::condition_variable changed_;
  Known known_ = Known::Unknown;
  bool looking_ = false;

  std::thread thread_;
};

}  // namespace pemo
