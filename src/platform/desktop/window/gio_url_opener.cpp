#include "platform/desktop/window/gio_url_opener.hpp"

#include <gio/gio.h>

namespace pemo {

Status GioUrlOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "apertura URL fallita";
    g_clear_error(&error);
    return Status::error(text);
  }
  return ok_status();
}

}  // namespace pemo
