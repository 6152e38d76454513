/*
 * Gives each backend test a Backend running on a fake clock with a fixed JWT secret. The lines
 * passed to its two callbacks are collected in out_ and err_. SetUp builds it with no data file,
 * and make_backend can be called again to replace it with one that uses a file. call adds the anon
 * apikey, an optional bearer token and a JSON content type before passing the request to handle.
 * admin sends requests straight to handle_admin. login and upload are built on call.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/doubles/fake_clock.hpp"
#include "standin/backend.hpp"
#include "standin/jwt.hpp"

namespace pemo::standin {

inline constexpr std::int64_t kStartMs = 1'735'689'600'000;  // 2025-01-01T00:00:00.000Z
inline constexpr const char* kSecret = "test-secret";

// Access and refresh tokens from a password login; either is an empty string when the reply lacks
// it.
struct Session {
  std::string access;
  std::string refresh;
};

// The service logic on a fake clock, driven with calls shaped like the
// program's requests.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { backend_ = make_backend(std::nullopt); }

  // A failed start is recorded as a non-fatal test failure, so the caller still gets the object
  // back. An empty optional means no data file is given.
  std::unique_ptr<Backend> make_backend(std::optional<std::filesystem::path> file) {
    BackendOptions o;
    o.jwt_secret = kSecret;
    o.data_file = std::move(file);
    // Both lambdas capture this, so the fixture must outlive the backend; lines are appended to
    // out_ and err_ in the order the backend emits them.
    auto b = std::make_unique<Backend>(
        o, clock_, [this](const std::string& l) { out_.push_back(l); },
        [this](const std::string& l) { err_.push_back(l); });
    const Status started = b->start();
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return b;
  }

  // headers is taken by value so the defaults can be appended after the caller's own. An empty
  // token or body leaves out the Authorization or Content-Type header, which lets tests send
  // unauthenticated calls.
  Reply call(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& token = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("apikey", "anon");
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return backend_->handle(make_call(method, target, headers, body));
  }

  // Admin calls carry no headers at all, not even the apikey.
  Reply admin(const std::string& method, const std::string& target, const std::string& body = "") {
    return backend_->handle_admin(make_call(method, target, {}, body));
  }

  static nlohmann::json json(const Reply& r) { return nlohmann::json::parse(r.body); }

  // A non-200 reply fails the test without aborting it; the missing tokens then come back as empty
  // strings, though json throws if the body is not JSON.
  Session login(const std::string& email = kDemoEmail, const std::string& password = kDefaultDemoPassword) {
    const Reply r = call("POST", "/auth/v1/token?grant_type=password",
                         nlohmann::json({{"email", email}, {"password", password}}).dump());
    EXPECT_EQ(r.status, 200) << r.body;
    const auto j = json(r);
    return {j.value("access_token", ""), j.value("refresh_token", "")};
  }

  // One state upload in the program's own body form.
  Reply upload(const std::string& token, const std::string& device, double focus, double stress, double exec,
               const std::string& captured_at) {
    // ordered_json keeps the members in the order written here, and signals always carries the
    // same single entry.
    const nlohmann::ordered_json body = {{"focus_index", focus},
                                         {"stress_index", stress},
                                         {"exec_paralysis_index", exec},
                                         {"device_id", device},
                                         {"source_type", "desktop-heuristic"},
                                         {"app_version", "1.11.7"},
                                         {"captured_at", captured_at},
                                         {"context_adjusted", false},
                                         {"signals", {{"dopamine_foraging_index", 0.25}}}};
    return call("POST", "/functions/v1/state", body.dump(), token);
  }

  // Declared before out_, err_ and backend_, so it is built before the backend it is passed to and
  // destroyed after it; backend_ is destroyed first of all four.
  pemo::testing::FakeClock clock_{1'000'000, kStartMs};
  std::vector<std::string> out_;
  std::vector<std::string> err_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace pemo::standin
