#pragma once
#include <string>

#include "platform/result.hpp"

namespace pemo {

// The desktop's native notifications. Owned by start-up (or a test), which
// keeps it alive longer than every caller.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification with a title and a body (plain text). Blocks for
  // the round trip to the notification server; any thread. The error is the
  // notification service's own text.
  virtual Status show(const std::string& title, const std::string& body) = 0;
  // Whether a notification server answers now. Blocks like show(); any thread.
  virtual bool available() = 0;
};

}  // namespace pemo
