#pragma once
#include <chrono>
#include <mutex>

#include "platform/http_client.hpp"

typedef void CURL;

namespace pemo {

// Time limits of every request. The server's time is unbounded as long as
// bytes keep moving; only a connection that cannot be made or a transfer
// that stalls ends the request.
struct CurlLimits {
  // Making the connection (TCP and TLS handshake).
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte received or sent for this long, the wait for the response head
  // included. Whole seconds (libcurl's granularity), at least one.
  std::chrono::seconds stall_timeout{30};
};

// HTTP client on one libcurl easy handle, so consecutive requests of the
// same client reuse its connection. TLS verification on, with the system's
// CA store; http and https only; redirects are not followed (libcurl's
// default). Requests are serialised by an internal lock.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlLimits limits = {});
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  CurlLimits limits_;
  std::mutex mu_;
  CURL* handle_;
};

class CurlHttpClientFactory final : public HttpClientFactory {
 public:
  explicit CurlHttpClientFactory(CurlLimits limits = {});
  std::unique_ptr<HttpClient> create() override;

 private:
  CurlLimits limits_;
};

}  // namespace pemo
