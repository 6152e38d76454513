#pragma once
#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace pemo {

// Appends one piece of the body of `handle`'s transfer to `body`, which may
// hold at most `cap` bytes; false, with nothing appended, when the piece
// would pass the cap. The first piece makes room for the whole announced
// length, so the bytes are never copied into a larger buffer on the way;
// without an announced length the buffer doubles, never past the cap. The
// peak is the body's size when announced, at most one and a half caps else.
inline bool append_capped(CURL* handle, std::string& body, const char* data, std::size_t bytes,
                          std::size_t cap) {
  if (bytes > cap - body.size()) return false;
  if (body.size() + bytes > body.capacity()) {
    curl_off_t announced = -1;
    if (body.empty()) curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const std::size_t wanted = announced > 0 ? static_cast<std::size_t>(announced) : 2 * body.capacity();
    body.reserve(std::min(cap, std::max(wanted, body.size() + bytes)));
  }
  body.append(data, bytes);
  return true;
}

}  // namespace pemo
