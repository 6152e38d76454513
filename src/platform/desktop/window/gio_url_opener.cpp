#include "platform/desktop/window/gio_url_opener.hpp"

#include <gio/gio.h>

#include "platform/system/private_files.hpp"

namespace pemo {

Status GioUrlOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  // The user's browser is not to inherit the program's private umask.
  gboolean launched = FALSE;
  with_start_umask([&] { launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error); });
  if (!launched) {
    std::string text = error ? error->message : "apertura URL fallita";
    g_clear_error(&error);
    return Status::error(text);
  }
  return ok_status();
}

}  // namespace pemo
