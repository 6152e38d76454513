#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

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

// One HTTP client. send() blocks the calling thread until the response has
// been read to its end, the request failed or a time limit passed; a client
// may keep its connection open between requests. The owner calls send()
// from one thread at a time. Error text: the client's description of a
// request that produced no response (request_failure_text).
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// Makes clients; safe from any thread. The caller owns each client.
class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  virtual std::unique_ptr<HttpClient> create() = 0;
};

}  // namespace pemo
