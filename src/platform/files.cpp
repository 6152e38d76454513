/*
 * Wraps whole-file reading, writing and folder creation on GLib and std::filesystem, and turns
 * each failure into a Status whose text comes from the failing call.
 */
#include "platform/files.hpp"

#include <glib.h>

#include <system_error>

namespace pemo {

namespace {

// Takes ownership of the GError, keeps its message and frees it; a null error gives a fixed text
// instead.
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "errore sconosciuto";
  g_clear_error(&error);
  return text;
}

}  // namespace

Status create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, and an already existing folder is
  // not an error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return Status::error(folder.string() + ": " + ec.message());
  return ok_status();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  gchar* data = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error)) {
    return Result<std::string>::error(take_message(error));
  }
  // The bytes are copied out because GLib allocated them and only g_free may release them.
  std::string content(data, length);
  g_free(data);
  return content;
}

Status replace_file(const std::filesystem::path& path, std::string_view content, int mode) {
  GError* error = nullptr;
  // CONSISTENT gives the write-to-temporary-then-rename behaviour and DURABLE the flush to disk
  // before the rename.
  const auto flags =
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(path.c_str(), content.data(), static_cast<gssize>(content.size()), flags,
                                mode, &error)) {
    return Status::error(take_message(error));
  }
  return ok_status();
}

}  // namespace pemo
