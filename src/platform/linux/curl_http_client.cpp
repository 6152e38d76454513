/*
 * Sends HTTP requests over one reused libcurl easy handle guarded by a mutex. send rejects headers
 * libcurl would alter, builds the header list and resets the handle's options. It then routes body
 * and header lines into a Transfer, sets the method and performs the request. on_header tracks
 * status lines so that interim 1xx heads are skipped. That lets send tell a request that got no
 * final head, which is reported as a failure, from one whose body broke after the head, which is
 * returned with body_error set.
 */
#include "platform/linux/curl_http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pemo {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_slist_append returns the new head, which for a non-empty list is the same pointer; release
// before reset keeps unique_ptr from freeing the list that next still contains. On failure the old
// list is kept.
bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

// A header that libcurl would put on the wire other than as given (or that
// would smuggle a second header line in) cannot be sent.
bool sendable(const HttpHeader& h) {
  // Name characters must be visible ASCII other than the HTTP separators; the value may not hold
  // CR or LF, which would start a new line, or NUL, which would cut the C string.
  if (h.name.empty()) return false;
  const auto token = [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != ':' && c != ';' && c != '(' && c != ')' && c != ',' && c != '/' &&
           c != '<' && c != '>' && c != '=' && c != '?' && c != '@' && c != '[' && c != ']' && c != '\\' &&
           c != '{' && c != '}' && c != '"';
  };
  if (!std::all_of(h.name.begin(), h.name.end(), token)) return false;
  return std::none_of(h.value.begin(), h.value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// ASCII case-insensitive comparison, so "content-type" matches "Content-Type".
bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// last_status is the status of the latest status line seen; head_complete turns true at the blank
// line that ends a head whose status is at least 200.
struct Transfer {
  std::string body;
  long last_status = 0;
  bool head_complete = false;
};

// The body is appended without any size cap.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->body.append(data, size * n);
  return size * n;
}

// Watches the header lines for the end of the final (non-1xx) head.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // "HTTP/1.1 100 Continue" sets 100, so its blank line is ignored; a later "HTTP/2 200" sets 200
  // and its blank line completes the head. The three characters after the first space are parsed.
  if (line.rfind("HTTP/", 0) == 0) {
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->last_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && t->last_status >= 200) {
    t->head_complete = true;
  }
  return size * n;
}

}  // namespace

CurlHttpClient::CurlHttpClient(CurlLimits limits) : limits_(limits) {
  init_curl_once();
  // May be null; send then fails every request.
  handle_ = curl_easy_init();
}

CurlHttpClient::~CurlHttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

Result<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
  // One handle cannot serve two transfers at once, so concurrent calls wait here.
  std::lock_guard lock(mu_);
  const auto no_response = [&] { return Result<HttpResponse>::error(request_failure_text(request.url)); };
  if (handle_ == nullptr) return no_response();

  Slist headers;
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    if (!sendable(h)) return no_response();
    has_content_type = has_content_type || names_equal(h.name, "Content-Type");
    // "Name;" is libcurl's spelling of a header with an empty value.
    if (!append(headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return no_response();
  }
  // Keep libcurl from adding headers of its own choosing: a form content
  // type on a body without one, and the 100-continue handshake.
  if (!has_content_type && (request.body || request.method == HttpMethod::Post)) {
    // A header name followed by a colon and no value tells libcurl to leave that header out.
    if (!append(headers, "Content-Type:")) return no_response();
  }
  if (!append(headers, "Expect:")) return no_response();

  CURL* c = handle_;
  // Options start afresh for every request; the connection cache survives.
  curl_easy_reset(c);
  Transfer t;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A zero low-speed time would switch the stall check off, so the floor is one second.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   std::max<long>(1, static_cast<long>(limits_.stall_timeout.count())));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  // A POST with a null field pointer would make libcurl pull the body from its default read
  // callback; the empty buffer sends zero bytes instead.
  static const char kEmpty[] = "";
  const char* body = request.body ? request.body->data() : kEmpty;
  const auto body_size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
  switch (request.method) {
    case HttpMethod::Get:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Post:
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // An explicit size sends bodies that contain NUL whole, instead of measuring them with
      // strlen.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
      break;
    case HttpMethod::Delete:
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
      }
      break;
  }

  const CURLcode rc = curl_easy_perform(c);
  // The list must outlive the transfer only; drop libcurl's pointer to it.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  // A failure after a complete final head, such as a stall mid-body, still yields the status and
  // the partial body.
  if (rc != CURLE_OK && !t.head_complete) return no_response();

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response{static_cast<int>(status), std::move(t.body), std::nullopt};
  // body_error carries fixed text, whatever rc was.
  if (rc != CURLE_OK) response.body_error = "error decoding response body";
  return response;
}

// Each client from create gets its own handle, so connections are reused only within one client.
CurlHttpClientFactory::CurlHttpClientFactory(CurlLimits limits) : limits_(limits) { init_curl_once(); }

std::unique_ptr<HttpClient> CurlHttpClientFactory::create() {
  return std::make_unique<CurlHttpClient>(limits_);
}

}  // namespace pemo
