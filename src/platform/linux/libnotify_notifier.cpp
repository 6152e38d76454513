/*
 * Shows desktop notifications through libnotify, with an optional RGBA icon attached as an image.
 * Both show and available start libnotify lazily under the mutex. A failed start is tried again on
 * the next call, and the destructor shuts libnotify down only if it was started.
 */
#include "platform/linux/libnotify_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>

namespace pemo {

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, RgbaIcon icon)
    : app_name_(std::move(app_name)), icon_(std::move(icon)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  std::lock_guard lock(mu_);
  if (initialised_) notify_uninit();
}

bool LibnotifyNotifier::init_locked() {
  // initialised_ stays false after a failed start, so the next call tries notify_init again.
  if (!initialised_) initialised_ = notify_init(app_name_.c_str()) == TRUE;
  return initialised_;
}

Status LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mu_);
  if (!init_locked()) return Status::error("libnotify non inizializzata");
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  // For example, a 32×32 icon needs 4096 bytes; any other buffer size skips the image and the text
  // is still shown.
  const auto pixels = icon_.width * icon_.height * 4;
  if (icon_.width > 0 && icon_.height > 0 && icon_.rgba.size() == pixels) {
    // The pixbuf borrows the pixels; the hint copies them before it goes.
    GdkPixbuf* image = gdk_pixbuf_new_from_data(icon_.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                static_cast<int>(icon_.width), static_cast<int>(icon_.height),
                                                static_cast<int>(icon_.width * 4), nullptr, nullptr);
    notify_notification_set_image_from_pixbuf(n, image);
    // Drops only this function's reference to the pixbuf.
    g_object_unref(image);
  }
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  // The notification object is released right after the show request, whether or not it succeeded.
  g_object_unref(n);
  if (shown) return ok_status();
  // The message is copied before g_clear_error frees it.
  std::string text = error != nullptr ? error->message : "notifica non mostrata";
  g_clear_error(&error);
  return Status::error(std::move(text));
}

bool LibnotifyNotifier::available() {
  std::lock_guard lock(mu_);
  if (!init_locked()) return false;
  // Asks the server for its info to check that a notification server actually answers.
  return notify_get_server_info(nullptr, nullptr, nullptr, nullptr) == TRUE;
}

}  // namespace pemo
