/*
 * Runs HTTP requests asynchronously on libcurl's multi interface, with one I/O thread per engine.
 * CurlEngine::start builds a Transfer holding the request, its easy handle and header list, and
 * the capped body, then queues it under a mutex. The thread in Impl::run moves queued transfers
 * into the multi handle, drives them, and calls each transfer's done with the outcome. The header
 * and body callbacks track the final status, end the transfer at the head when the body is
 * unwanted or the status is not 2xx, and cap the body. CurlHttpClient waits on that callback in
 * send, and every client made by a factory shares one engine and so one thread.
 */
#include "platform/http/curl_http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/http/curl_body.hpp"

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

// For a non-empty list curl_slist_append returns the same head pointer, so ownership is released
// before reset, which would otherwise free the list it is handed. On failure the old list stays
// owned and intact.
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
  if (h.name.empty()) return false;
  // A header name must be an HTTP token: visible ASCII without separators, so it can hold no
  // colon, space or control byte.
  const auto token = [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != ':' && c != ';' && c != '(' && c != ')' && c != ',' && c != '/' &&
           c != '<' && c != '>' && c != '=' && c != '?' && c != '@' && c != '[' && c != ']' && c != '\\' &&
           c != '{' && c != '}' && c != '"';
  };
  if (!std::all_of(h.name.begin(), h.name.end(), token)) return false;
  // A value may hold any byte except CR, LF and NUL, which would end the header line early or
  // start a new one.
  return std::none_of(h.value.begin(), h.value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Compares ASCII case-insensitively, the way header names are compared, so "content-type" matches.
bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// One request in flight; owned by the engine from start to completion.
struct Transfer {
  HttpRequest request;  // keeps the body bytes alive for libcurl
  // Read keeps the body; Drop ends the transfer once the final head is complete.
  HttpBody use = HttpBody::Read;
  HttpDone done;
  Slist headers;
  // Declared after `headers`, so it is destroyed first: the handle refers to the header list until
  // its cleanup.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  std::size_t max_body = 0;
  std::string body;
  // The status from the latest status line; a 1xx head sets it, and the final head's status line
  // replaces it.
  long last_status = 0;
  // Set at the blank line that ends a head with status 200 or above; if it is never set, no final
  // reply arrived.
  bool head_complete = false;
  bool stopped_at_head = false;  // the body is not wanted: ended on purpose
  bool too_large = false;
};

// Returning fewer bytes than were given makes libcurl end the transfer, which outcome then reports
// as a body error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!append_capped(t->easy.get(), t->body, data, size * n, t->max_body)) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  return size * n;
}

// Watches the header lines for the end of the final (non-1xx) head, where a
// body that will not be read ends the transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // Example: "HTTP/1.1 204 No Content\r\n" has its first space at 8, so the three characters from
  // 9 give 204; "HTTP/2 200" parses the same way.
  if (line.rfind("HTTP/", 0) == 0) {
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->last_status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && t->last_status >= 200) {
    t->head_complete = true;
    if (t->use == HttpBody::Drop || !is_success(t->last_status)) {
      t->stopped_at_head = true;
      return 0;
    }
  }
  return size * n;
}

// Sets up the easy handle of `t`; false when the request cannot be sent as
// given (a header libcurl would alter, no memory).
bool prepare(Transfer& t, const CurlLimits& limits) {
  const HttpRequest& request = t.request;
  bool has_content_type = false;
  // A single unsendable header fails the whole request rather than being silently dropped.
  for (const auto& h : request.headers) {
    if (!sendable(h)) return false;
    has_content_type = has_content_type || names_equal(h.name, "Content-Type");
    // "Name;" is libcurl's spelling of a header with an empty value.
    if (!append(t.headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return false;
  }
  // Keep libcurl from adding headers of its own choosing: a form content
  // type on a body without one, and the 100-continue handshake.
  if (!has_content_type && (request.body || request.method == HttpMethod::Post)) {
    if (!append(t.headers, "Content-Type:")) return false;
  }
  // An "Expect:" line with no value removes the Expect header libcurl would otherwise add.
  if (!append(t.headers, "Expect:")) return false;

  // The easy handle is created only after the header list is complete, so a header failure leaves
  // no handle behind.
  t.easy.reset(curl_easy_init());
  CURL* c = t.easy.get();
  if (c == nullptr) return false;
  curl_easy_setopt(c, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Redirects are not followed, because CURLOPT_FOLLOWLOCATION is never set.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Nothing outlives one call: no connection is taken from or left to
  // another request.
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // The request never takes a connection from another request, nor leaves one behind for reuse.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  // A transfer that moves less than 1 byte per second for stall_timeout seconds, at least 1, is
  // ended.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   std::max<long>(1, static_cast<long>(limits.stall_timeout.count())));
  // An overall timeout of 0 means no overall limit to libcurl.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers.get());

  // libcurl does not copy POSTFIELDS, and the Transfer keeps the request alive, so the pointer
  // stays valid. A POST without a body gets this empty string, so libcurl never falls back to its
  // read callback.
  static const char kEmpty[] = "";
  const char* body = request.body ? request.body->data() : kEmpty;
  const auto body_size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
  switch (request.method) {
    case HttpMethod::Get:
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Post:
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
      break;
    case HttpMethod::Delete:
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
      // A DELETE without a body sends none.
      if (request.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
      }
      break;
  }
  return true;
}

// Without a complete final head the whole request fails. Once a head has arrived, a later failure
// only sets body_error, so the caller still sees the status.
Result<HttpResponse> outcome(Transfer& t, CURLcode rc) {
  if (!t.head_complete) return Result<HttpResponse>::error(request_failure_text(t.request.url));
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  // When libcurl reports no response code, the status parsed from the header lines stands in.
  if (status == 0) status = t.last_status;
  HttpResponse response{static_cast<int>(status), {}, std::nullopt};
  // Ended on purpose at the head, so the write error in rc is not a failure, and the body stays
  // empty.
  if (t.stopped_at_head) return response;
  response.body = std::move(t.body);
  if (rc != CURLE_OK || t.too_large) {
    response.body.clear();
    response.body_error = "error decoding response body";
  }
  return response;
}

}  // namespace

struct CurlEngine::Impl {
  // The multi handle exists before the thread starts; a failed curl_multi_init leaves it null, and
  // start then fails each request at once.
  explicit Impl(CurlLimits l) : limits(l), multi(curl_multi_init()) {
    thread = std::thread([this] { run(); });
  }

  // stopping is set under the mutex and the poll woken, so run fails whatever is still queued or
  // running; the multi handle is cleaned up only after the thread has joined.
  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  // done runs once per request: on the caller's thread when the request fails right away,
  // otherwise on the I/O thread.
  void start(HttpRequest request, HttpBody use, HttpDone done) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->use = use;
    t->done = std::move(done);
    t->max_body = limits.max_body_bytes;
    if (multi == nullptr || !prepare(*t, limits)) {
      t->done(Result<HttpResponse>::error(request_failure_text(t->request.url)));
      return;
    }
    {
      std::lock_guard lock(mu);
      // Once the destructor has begun, nothing more is queued, and the request fails on the
      // caller's thread.
      if (!stopping) {
        incoming.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t) {
      t->done(Result<HttpResponse>::error(request_failure_text(t->request.url)));
      return;
    }
    // Ends the I/O thread's poll so that the new transfer is added without waiting for a timer or
    // a socket.
    curl_multi_wakeup(multi);
  }

  // The I/O thread: adds new transfers, moves bytes, finishes the ended
  // ones, and sleeps in curl_multi_poll until a socket, a timer or a wakeup.
  void run() {
    std::deque<std::unique_ptr<Transfer>> running;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      bool stop = false;
      {
        std::lock_guard lock(mu);
        fresh.swap(incoming);
        stop = stopping;
      }
      // On stop every queued transfer, added or not, and every running one gets a failure before
      // the thread returns.
      if (stop) {
        for (auto& t : fresh) running.push_back(std::move(t));
        for (auto& t : running) {
          curl_multi_remove_handle(multi, t->easy.get());
          t->done(Result<HttpResponse>::error(request_failure_text(t->request.url)));
        }
        return;
      }
      for (auto& t : fresh) {
        // A transfer the multi handle refuses fails at once and is destroyed with `fresh` at the
        // end of the pass.
        if (curl_multi_add_handle(multi, t->easy.get()) != CURLM_OK) {
          t->done(Result<HttpResponse>::error(request_failure_text(t->request.url)));
          continue;
        }
        running.push_back(std::move(t));
      }

      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode rc = msg->data.result;
        // Removed from the multi handle before the Transfer and its easy handle are destroyed.
        curl_multi_remove_handle(multi, easy);
        const auto it = std::find_if(running.begin(), running.end(),
                                     [easy](const auto& t) { return t->easy.get() == easy; });
        if (it == running.end()) continue;
        std::unique_ptr<Transfer> t = std::move(*it);
        running.erase(it);
        // done runs on the I/O thread without the mutex held; a slow callback delays every other
        // transfer of this engine.
        t->done(outcome(*t, rc));
      }
      // libcurl shortens the wait to its own next timer; with nothing in
      // flight only a wakeup ends it.
      curl_multi_poll(multi, nullptr, 0, 3'600'000, nullptr);
    }
  }

  const CurlLimits limits;
  CURLM* const multi;
  std::mutex mu;
  // Filled by start on any thread and emptied by run; it is guarded by mu, like `stopping`.
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;
};

// libcurl's global state is set up before the I/O thread and the multi handle are created.
CurlEngine::CurlEngine(CurlLimits limits) {
  init_curl_once();
  impl_ = std::make_unique<Impl>(limits);
}

CurlEngine::~CurlEngine() = default;

void CurlEngine::start(const HttpRequest& request, HttpBody body, HttpDone done) {
  impl_->start(request, body, std::move(done));
}

CurlHttpClient::CurlHttpClient(CurlLimits limits) : engine_(std::make_shared<CurlEngine>(limits)) {}

CurlHttpClient::CurlHttpClient(std::shared_ptr<CurlEngine> engine) : engine_(std::move(engine)) {}

// Blocks until done fires. Called from inside a done callback, it would wait on the very I/O
// thread that has to answer it.
Result<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
  auto promise = std::make_shared<std::promise<Result<HttpResponse>>>();
  auto future = promise->get_future();
  engine_->start(request, HttpBody::Read,
                 [promise](Result<HttpResponse> r) { promise->set_value(std::move(r)); });
  return future.get();
}

void CurlHttpClient::start(const HttpRequest& request, HttpBody body, HttpDone done) {
  engine_->start(request, body, std::move(done));
}

CurlHttpClientFactory::CurlHttpClientFactory(CurlLimits limits)
    : engine_(std::make_shared<CurlEngine>(limits)) {}

// Every client shares the factory's engine, so all of their requests run on one I/O thread.
std::unique_ptr<HttpClient> CurlHttpClientFactory::create() {
  return std::make_unique<CurlHttpClient>(engine_);
}

}  // namespace pemo
