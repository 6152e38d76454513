#pragma once
#include <atomic>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace pemo {

// Where hosts' watcher lives on the session bus; its interface has the same name.
inline constexpr const char* kStatusNotifierWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";

// Follows whether a StatusNotifierItem host is there to show tray icons:
// true while "org.kde.StatusNotifierWatcher" has an owner that reports
// IsStatusNotifierHostRegistered. Driven by the watcher's name-owner
// changes and its signals on the main loop of the creating thread; no
// polling. Create and destroy on the main thread; present() from any thread.
class StatusNotifierHosts {
 public:
  // `bus` is the session bus (a reference is taken); null means never present.
  explicit StatusNotifierHosts(GDBusConnection* bus);
  ~StatusNotifierHosts();
  StatusNotifierHosts(const StatusNotifierHosts&) = delete;
  StatusNotifierHosts& operator=(const StatusNotifierHosts&) = delete;

  bool present() const { return present_.load(); }

 private:
  struct Glue;  // GDBus callbacks
  void watcher_appeared(const char* owner);
  void watcher_vanished();
  void ask();
  void cancel_pending();
  void unsubscribe();

  GDBusConnection* bus_ = nullptr;
  unsigned watch_ = 0;
  unsigned registered_signal_ = 0;
  unsigned unregistered_signal_ = 0;
  unsigned properties_signal_ = 0;
  GCancellable* pending_ = nullptr;  // the running property read, if any
  std::atomic<bool> present_{false};
};

}  // namespace pemo
