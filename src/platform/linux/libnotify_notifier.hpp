#pragma once
#include <mutex>
#include <string>

#include "platform/icon.hpp"
#include "platform/notifier.hpp"

namespace pemo {

// Notifications through libnotify (org.freedesktop.Notifications on the
// session bus). libnotify is initialised on first use under the program's
// name. Calls are serialised by an internal lock; any thread.
class LibnotifyNotifier final : public Notifier {
 public:
  // `app_name`: who sends the notifications; `icon`: shown beside the text
  // when not empty (kept by copy).
  explicit LibnotifyNotifier(std::string app_name, RgbaIcon icon = {});
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  Status show(const std::string& title, const std::string& body) override;
  bool available() override;

 private:
  bool init_locked();

  std::mutex mu_;
  std::string app_name_;
  RgbaIcon icon_;
  bool initialised_ = false;
};

}  // namespace pemo
