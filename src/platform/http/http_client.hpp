#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace pemo {

enum class HttpMethod { Get, Post, Delete };

inline std::string_view http_method_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "GET";
}

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent in this order, after the few the protocol itself needs (Host,
  // Content-Length). An empty value is sent as an empty value.
  std::vector<HttpHeader> headers;
  // Sent byte for byte; none means no body at all.
  std::optional<std::string> body;
  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set when the response head arrived but its body could not be read to
  // its end (connection lost, stalled): the client's description of it.
  std::optional<std::string> body_error;
};

// What every client answers when a request produced no response at all
// (no connection, TLS or protocol failure, unusable URL or header, time
// limit before the head): nothing of the headers, so no token, goes in it.
inline std::string request_failure_text(std::string_view url) {
  return "error sending request for url (" + std::string(url) + ")";
}

// What a caller does with the body of a 2xx response. The body of any other
// status is never read: the transfer ends when its head has arrived.
enum class HttpBody { Read, Drop };

// Receives the outcome of a started request, exactly once.
using HttpDone = std::function<void(Result<HttpResponse>)>;

// One HTTP client. Error text: the client's description of a request that
// produced no response (request_failure_text). A response whose status is
// outside 200..299, or any response asked for with HttpBody::Drop, comes
// back with an empty body that was never read.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks the calling thread until the outcome is known (the body read to
  // its end, the request failed or a limit passed). One thread at a time.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
  // Starts the request and returns at once; `done` gets the outcome on a
  // thread of the client's choosing (the I/O thread of the network client,
  // where it must not block; the calling thread in test doubles). The
  // client may be dropped while the request runs. Any thread.
  virtual void start(const HttpRequest& request, HttpBody body, HttpDone done) {
    auto response = send(request);
    if (response && (body == HttpBody::Drop || response->status < 200 || response->status > 299)) {
      response->body.clear();
      response->body_error.reset();
    }
    done(std::move(response));
  }
};

// Makes clients; safe from any thread. The caller owns each client.
class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  virtual std::unique_ptr<HttpClient> create() = 0;
};

}  // namespace pemo
