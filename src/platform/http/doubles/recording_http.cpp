/*
 * Clients made here keep a reference to the factory and pass each send() to answer(), so every
 * client draws from one queue and writes one request log under the factory's mutex. The respond
 * calls push outcomes to the back, and answer() takes them from the front. Client overrides only
 * send(), so start() is the base default, which runs on the caller's thread.
 */
#include "platform/http/doubles/recording_http.hpp"

namespace pemo::testing {

class RecordingHttp::Client final : public HttpClient {
 public:
  explicit Client(RecordingHttp& owner) : owner_(owner) {}
  Result<HttpResponse> send(const HttpRequest& request) override { return owner_.answer(request); }

 private:
  RecordingHttp& owner_;
};

void RecordingHttp::respond(int status, std::string body) {
  std::lock_guard lock(mu_);
  canned_.push_back({HttpResponse{status, std::move(body), std::nullopt}});
}

void RecordingHttp::respond_broken(int status, std::string body_error) {
  std::lock_guard lock(mu_);
  canned_.push_back({HttpResponse{status, "", std::move(body_error)}});
}

void RecordingHttp::fail_to_send() {
  std::lock_guard lock(mu_);
  canned_.push_back({std::nullopt});
}

std::unique_ptr<HttpClient> RecordingHttp::create() {
  std::lock_guard lock(mu_);
  // Every client shares the same queue, so this count only lets tests check how many clients were
  // made.
  ++clients_;
  return std::make_unique<Client>(*this);
}

Result<HttpResponse> RecordingHttp::answer(const HttpRequest& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  // The request is logged before this check, so a request that finds no queued outcome still shows
  // in requests().
  if (canned_.empty()) return Result<HttpResponse>::error("no canned response");
  Canned next = std::move(canned_.front());
  canned_.pop_front();
  // A fail_to_send entry turns into the same failure text a real client gives, built from this
  // request's URL.
  if (!next.response) return Result<HttpResponse>::error(request_failure_text(request.url));
  return std::move(*next.response);
}

std::vector<HttpRequest> RecordingHttp::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t RecordingHttp::clients_created() const {
  std::lock_guard lock(mu_);
  return clients_;
}

}  // namespace pemo::testing
