#pragma once
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/http/http_client.hpp"

namespace pemo {

// Limits of every request. A healthy backend answers well inside them; they
// exist so that no request, however the server behaves, runs for ever or
// fills the memory.
struct CurlLimits {
  // Making the connection (TCP and TLS handshake).
  std::chrono::milliseconds connect_timeout{10'000};
  // No byte received or sent for this long, the wait for the response head
  // included. Whole seconds (libcurl's granularity), at least one.
  std::chrono::seconds stall_timeout{30};
  // The whole request, from its start to the last byte of the body. Long
  // enough for the head after a full stall limit plus the largest reply at
  // a poor mobile link's speed.
  std::chrono::milliseconds overall_timeout{120'000};
  // Largest body read; a longer one fails as broken. Far above any reply
  // the program reads (a few hundred KiB at most).
  std::size_t max_body_bytes = 4 * 1024 * 1024;
};

// Drives every request of the process on one I/O thread with libcurl's
// multi interface: any number of requests in flight, none holding a thread
// while it waits. Each request gets a new connection, closed when it ends.
// TLS verification on, with the system's CA store; http and https only;
// redirects are not followed. Safe from any thread. Destroying the engine
// ends the requests still running with the failure text.
class CurlEngine {
 public:
  explicit CurlEngine(CurlLimits limits = {});
  ~CurlEngine();
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Starts `request`; `done` runs once on the I/O thread and must not block.
  void start(const HttpRequest& request, HttpBody body, HttpDone done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A client on a shared engine (or, made alone, on an engine of its own).
// send() waits for the engine's answer on the calling thread.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlLimits limits = {});
  explicit CurlHttpClient(std::shared_ptr<CurlEngine> engine);

  Result<HttpResponse> send(const HttpRequest& request) override;
  void start(const HttpRequest& request, HttpBody body, HttpDone done) override;

 private:
  std::shared_ptr<CurlEngine> engine_;
};

// Makes clients that share one engine, so one I/O thread serves them all.
class CurlHttpClientFactory final : public HttpClientFactory {
 public:
  explicit CurlHttpClientFactory(CurlLimits limits = {});
  std::unique_ptr<HttpClient> create() override;

 private:
  std::shared_ptr<CurlEngine> engine_;
};

}  // namespace pemo
