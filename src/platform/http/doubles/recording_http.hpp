#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "platform/http/http_client.hpp"

namespace pemo::testing {

// HTTP factory for tests: every client it makes records each request and
// answers with the next canned outcome, in the order they were queued,
// whichever client sends. With the queue empty a request fails with
// "no canned response". Thread-safe; clients must not outlive the factory.
class RecordingHttp final : public HttpClientFactory {
 public:
  // A response whose head and body arrived.
  void respond(int status, std::string body = "");
  // A response whose body broke off after the head.
  void respond_broken(int status, std::string body_error);
  // No response at all: the client's failure text for the request's URL.
  void fail_to_send();

  std::unique_ptr<HttpClient> create() override;

  std::vector<HttpRequest> requests() const;
  std::size_t clients_created() const;

 private:
  struct Canned {
    std::optional<HttpResponse> response;  // none: fail to send
  };
  class Client;
  Result<HttpResponse> answer(const HttpRequest& request);

  mutable std::mutex mu_;
  std::deque<Canned> canned_;
  std::vector<HttpRequest> requests_;
  std::size_t clients_ = 0;
};

}  // namespace pemo::testing
