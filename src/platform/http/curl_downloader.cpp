/*
 * Downloads one HTTPS resource on the calling thread through libcurl's easy interface, either into
 * memory (get) or onto an open file descriptor (save). Both prepare a Sink and hand it to perform,
 * which builds a fresh handle with the call's limits, runs the transfer, and turns the sink's
 * flags and libcurl's result code into one failure text. on_data, the write callback, checks the
 * reply status once before the first body bytes, keeps the byte cap, and appends or writes each
 * piece. Returning 0 from it aborts the transfer, so it records every reason in the sink first.
 */
#include "platform/http/curl_downloader.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/http/curl_body.hpp"

namespace pemo {

namespace {

// Where the body goes: memory (`body`) or the file `fd`.
struct Sink {
  CURL* handle = nullptr;
  std::size_t max_bytes = 0;
  std::string* body = nullptr;
  int fd = -1;
  // Bytes already written to fd; it never exceeds max_bytes, so max_bytes - written cannot wrap.
  std::size_t written = 0;
  bool too_large = false;
  int write_errno = 0;
  // 0 until the first body piece, -1 once a 2xx status was seen there, otherwise the refused
  // status.
  long refused_status = 0;  // a reply other than 2xx: its body is not kept
};

// Loops over short writes and retries writes interrupted by a signal; a write of 0 bytes is
// reported as EIO so the loop cannot spin, and the errno goes to `error`.
bool write_all(int fd, const char* data, std::size_t bytes, int& error) {
  while (bytes > 0) {
    const ssize_t n = ::write(fd, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink->refused_status == 0) {
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    // The status is checked only when body bytes arrive, so a refused reply with an empty body is
    // caught by perform's final status check instead.
    if (status < 200 || status > 299) {
      sink->refused_status = status;
      return 0;
    }
    sink->refused_status = -1;  // checked once
  }
  // Servers need not announce the length: the cap is kept on what arrives.
  if (sink->body != nullptr) {
    if (!append_capped(sink->handle, *sink->body, data, bytes, sink->max_bytes)) {
      sink->too_large = true;
      return 0;  // aborts the transfer
    }
    return bytes;
  }
  // Example: with max_bytes 100 and 90 written, a 20-byte piece gives 20 > 10 and the transfer
  // ends without writing it.
  if (bytes > sink->max_bytes - sink->written) {
    sink->too_large = true;
    return 0;
  }
  // On failure the bytes written by earlier pieces stay in the file.
  if (!write_all(sink->fd, data, bytes, sink->write_errno)) return 0;
  sink->written += bytes;
  return bytes;
}

// A once_flag makes curl_global_init run a single time however many downloaders are built, on
// whatever threads.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Status perform(const CurlDownloader::Options& options, const std::string& url, const DownloadLimits& limits,
               Sink& sink);

}  // namespace

CurlDownloader::CurlDownloader() : CurlDownloader(Options{}) {}

CurlDownloader::CurlDownloader(Options options) : options_(std::move(options)) { init_curl_once(); }

Result<std::string> CurlDownloader::get(const std::string& url, const DownloadLimits& limits) {
  std::string body;
  Sink sink;
  sink.body = &body;
  // The body is returned only when the transfer succeeded; on any failure the partial bytes are
  // discarded.
  if (auto st = perform(options_, url, limits, sink); !st) return Result<std::string>::error(st.error());
  return body;
}

// The caller owns fd and keeps it open; after a failure it holds whatever arrived before the
// failure.
Status CurlDownloader::save(const std::string& url, const DownloadLimits& limits, int fd) {
  Sink sink;
  sink.fd = fd;
  return perform(options_, url, limits, sink);
}

namespace {

Status perform(const CurlDownloader::Options& options, const std::string& url, const DownloadLimits& limits,
               Sink& sink) {
  // A fresh handle per call, freed on every return, so concurrent calls on different threads share
  // no handle.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Status::error("libcurl non disponibile");
  CURL* h = curl.get();
  sink.handle = h;
  sink.max_bytes = limits.max_bytes;
  char error[CURL_ERROR_SIZE] = {};
  // The throughput window is at least one second; a floor_window of 0 s becomes 1 s.
  const long window_s = std::max<long>(1, static_cast<long>(limits.floor_window.count()));

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Only https is allowed, and the same restriction applies to every redirect target.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  // To libcurl an overall limit of 0 ms means no overall limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count()));
  // libcurl stops a transfer slower than this many bytes per second for window_s seconds; 0 would
  // disable the check, so the floor is at least 1 byte per second.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                   std::max<long>(1, static_cast<long>(limits.floor_bytes_per_s)));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, window_s);
  // A larger announced length fails before the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for DNS time-outs
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  // The empty string offers every encoding libcurl can decode, and the cap then applies to the
  // decoded bytes that on_data receives.
  if (limits.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = curl_easy_perform(h);
  // The sink's flags are read before `code` because an abort from on_data shows in `code` only as
  // a plain write error.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Status::error(download_too_large_error(limits.max_bytes));
  }
  if (sink.write_errno != 0) return Status::error(download_write_error(sink.write_errno));
  if (sink.refused_status > 0) return Status::error(download_status_error(sink.refused_status));
  // With no overall limit set, every time-out is reported as the throughput floor.
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // The throughput floor, or else the overall limit (libcurl tells them
    // apart only in its message).
    if (std::string_view(error).starts_with("Operation too slow") || limits.overall.count() == 0) {
      return Status::error(download_too_slow_error(std::max<std::size_t>(1, limits.floor_bytes_per_s),
                                                   std::chrono::seconds(window_s)));
    }
    return Status::error(download_timeout_error(limits.overall));
  }
  if (code != CURLE_OK) {
    // libcurl's detailed message from the error buffer is used when it wrote one, otherwise the
    // generic text for the result code.
    return Status::error(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
  }
  // A refused reply that carried no body still arrives here with CURLE_OK, so the status is
  // checked again.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return Status::error(download_status_error(status));
  return ok_status();
}

}  // namespace

}  // namespace pemo
