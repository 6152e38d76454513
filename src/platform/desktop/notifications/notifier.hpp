#pragma once
#include <functional>
#include <string>

#include "platform/core/result.hpp"

namespace pemo {

// The desktop's native notifications. Owned by start-up (or a test), which
// keeps it alive longer than every caller.
class Notifier {
 public:
  // The outcome of one show(): success, or the notification service's own
  // text (a time limit of the notifier's own included).
  using Done = std::function<void(Status)>;

  virtual ~Notifier() = default;
  // Starts showing one notification with a title and a body (plain text) and
  // returns at once, never waiting for the notification service. `done` (may
  // be empty) runs once with the outcome, on a thread of the notifier's own,
  // within the notifier's time limit; it is dropped unrun when the notifier
  // goes first. Any thread.
  virtual void show(const std::string& title, const std::string& body, Done done) = 0;
  // Whether a notification service answered the last look, which this call
  // renews in the background. Waits only before the first look has ended,
  // and then no longer than the notifier's time limit. Any thread.
  virtual bool available() = 0;

  // The user clicked one of the shown notifications (its default action).
  // `activation_token` is the one the service sent for that click (XDG
  // activation token or X11 startup id), empty when it sent none.
  using Activated = std::function<void(const std::string& activation_token)>;
  // Replaces the previous handler. Set on the main thread before the first
  // show(); `fn` runs on the main thread, the notifier keeps it.
  virtual void on_activated(Activated fn) = 0;
};

}  // namespace pemo
