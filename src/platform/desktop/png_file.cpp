/*
 * Wraps the icon's RGBA bytes in a gdk-pixbuf image with alpha, 8 bits per channel and a row
 * stride of four bytes per pixel, writes it as PNG, and turns a failure into a Status carrying
 * gdk-pixbuf's message.
 */
#include "platform/desktop/png_file.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace pemo {

Status save_png(const RgbaIcon& icon, const std::filesystem::path& file) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes, so this one can be released at once.
  g_bytes_unref(bytes);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (saved) return ok_status();
  std::string text = error != nullptr ? error->message : "salvataggio icona fallito";
  g_clear_error(&error);
  return Status::error(text);
}

}  // namespace pemo
