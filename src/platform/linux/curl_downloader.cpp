/*
 * Downloads one HTTPS resource into memory under a byte cap. Each get call builds a fresh easy
 * handle and points its write callback at a Sink that gathers the body. The outcome is then
 * checked in a fixed order: the cap first, then the libcurl error, then the HTTP status. The
 * constructor runs libcurl's global setup once per process, before any handle exists.
 */
#include "platform/linux/curl_downloader.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/linux/curl_body.hpp"

namespace pemo {
namespace {

// Per-call state shared by get and on_data; handle is passed on to append_capped together with the
// cap.
struct Sink {
  CURL* handle = nullptr;
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

// Returning fewer bytes than it was given makes libcurl stop the transfer with a write error.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // Servers need not announce the length: the cap is kept on what arrives.
  if (!append_capped(sink->handle, sink->body, data, size * count, sink->max_bytes)) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  return size * count;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlDownloader::CurlDownloader() : CurlDownloader(Options{}) {}

CurlDownloader::CurlDownloader(Options options) : options_(std::move(options)) { init_curl_once(); }

Result<std::string> CurlDownloader::get(const std::string& url, std::size_t max_bytes) {
  // The deleter frees the handle on every return path of get.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Result<std::string>::error("libcurl non disponibile");
  CURL* h = curl.get();
  Sink sink;
  sink.handle = h;
  sink.max_bytes = max_bytes;
  // Must outlive curl_easy_perform; zero-filled so an empty first byte means libcurl wrote no
  // detail.
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.stall_timeout_s);
  // Refuses early when the server announces a length above the cap; on_data covers bodies with no
  // announced length.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS time-outs
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // An empty string offers every encoding libcurl supports and has it decode them, so the cap
  // counts decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(h);
  // Checked before the CURLcode because an abort from on_data surfaces only as a generic write
  // error.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Result<std::string>::error(download_too_large_error(max_bytes));
  }
  if (code != CURLE_OK) {
    return Result<std::string>::error(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Only 2xx counts as success, so a 404 or a 304 becomes an error through download_status_error.
  if (status < 200 || status > 299) return Result<std::string>::error(download_status_error(status));
  return std::move(sink.body);
}

}  // namespace pemo
