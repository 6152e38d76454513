// Backend commands over the real network client against a server that
// misbehaves: every command ends, none waits for another, memory stays flat.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/harness.hpp"
#include "backend/raw_http_server.hpp"
#include "platform/http/curl_http_client.hpp"
#include "support/process_memory.hpp"

namespace pemo::testing {
namespace {

using nlohmann::json;
using Answer = RawHttpServer::Answer;
using Tail = RawHttpServer::Tail;
using SteadyClock = std::chrono::steady_clock;

// An overall limit no case reaches: it only ends a case that hangs.
constexpr auto kFar = std::chrono::milliseconds(600'000);
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;

CurlLimits test_limits(std::chrono::milliseconds overall = kFar) {
  CurlLimits limits;
  limits.overall_timeout = overall;
  limits.max_body_bytes = kMaxBody;
  return limits;
}

// The harness's program state with the real network client in place of the
// recording double.
BackendDeps network_deps(BackendHarness& h, HttpClientFactory& http) {
  auto d = h.deps();
  return BackendDeps{d.copy_config,          d.replace_config,      d.write_config,          d.access_token,
                     d.clear_cached_session, d.clear_persist_error, d.delete_stored_session, http};
}

// Collects replies that arrive on any thread.
class Replies {
 public:
  BackendDone sink(std::size_t index) {
    return [this, index](Result<json> reply) {
      std::lock_guard lock(mu_);
      done_.emplace_back(index, std::move(reply));
      changed_.notify_all();
    };
  }
  // Waits (at most `limit`) until `count` replies are in.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return done_.size() >= count; });
  }
  std::vector<std::pair<std::size_t, Result<json>>> all() {
    std::lock_guard lock(mu_);
    return done_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<std::size_t, Result<json>>> done_;
};

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto end = SteadyClock::now() + limit;
  while (!ready()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(HttpEngine, FiftyCommandsAreAllAtTheServerBeforeAnyIsAnswered) {
  RawHttpServer server([](const std::string&) {
    Answer a{RawHttpServer::response(200, R"({"ok":true})")};
    a.hold = true;
    return a;
  });
  BackendHarness h;
  h.config.supabase_url = server.base_url();
  CurlHttpClientFactory http(test_limits());
  const BackendDeps deps = network_deps(h, http);
  Replies replies;
  constexpr std::size_t kCommands = 50;
  // All started from this one thread: none may wait for its answer here.
  for (std::size_t i = 0; i < kCommands; ++i) {
    start_backend_command("get_learning_state", json::object(), deps, replies.sink(i));
  }
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == kCommands; }, std::chrono::seconds(60)))
      << server.requests().size() << " requests arrived";
  EXPECT_TRUE(replies.all().empty());
  server.release();
  ASSERT_TRUE(replies.wait_for(kCommands));
  for (const auto& [i, reply] : replies.all()) {
    ASSERT_TRUE(reply) << i << ": " << reply.error();
    EXPECT_EQ(*reply, (json{{"ok", true}}));
  }
  EXPECT_EQ(server.connections(), static_cast<int>(kCommands));
}

TEST(HttpEngine, ADripFedBodyEndsAtTheOverallLimitWhileOthersAnswer) {
  RawHttpServer server([](const std::string& raw) {
    if (raw.find("/learning-state") != std::string::npos) {
      return Answer{RawHttpServer::response(200, R"({"fast":true})")};
    }
    Answer drip{RawHttpServer::head(200, 1'000'000)};
    drip.tail = Tail{" ", 400, 0};
    return drip;
  });
  BackendHarness h;
  h.config.supabase_url = server.base_url();
  // Far above what the three quick commands take, however busy the machine.
  constexpr auto kDripLimit = std::chrono::milliseconds(6'000);
  CurlHttpClientFactory http(test_limits(kDripLimit));
  const BackendDeps deps = network_deps(h, http);
  Replies replies;
  const auto started = SteadyClock::now();
  start_backend_command("get_wellbeing", json::object(), deps, replies.sink(0));
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(wait_until([&] { return server.requests().size() == i; }, std::chrono::seconds(30)));
    start_backend_command("get_learning_state", json::object(), deps, replies.sink(i));
    ASSERT_TRUE(replies.wait_for(i));
    EXPECT_EQ(replies.all().at(i - 1).first, i) << "a quick command waited for the dripping one";
  }
  ASSERT_TRUE(replies.wait_for(4));
  const auto elapsed = SteadyClock::now() - started;
  const auto all = replies.all();
  const auto& [index, dripped] = all.back();
  EXPECT_EQ(index, 0u);
  ASSERT_FALSE(dripped);
  EXPECT_EQ(dripped.error(), "error decoding response body");
  // The drip would take days; the stall limit (30 s) never comes. Only the
  // overall limit can have ended it, and not before its time.
  EXPECT_GE(elapsed, kDripLimit);
}

// Framed as one endless chunked body.
std::string chunk_of(std::size_t n, char c) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", n);
  return size + std::string(n, c) + "\r\n";
}

TEST(HttpEngine, HostileRepliesEndWithTheirErrorAndMemoryStaysFlat) {
  struct Case {
    const char* what;
    const char* command;
    Answer answer;
    std::string expected;  // the error text; empty: JSON null
  };
  const auto tailed = [](std::string head, Tail tail) {
    Answer a{std::move(head)};
    a.tail = std::move(tail);
    return a;
  };
  const std::uint64_t k100MB = 100ull * 1000 * 1000;
  const Case cases[] = {
      {"100 MB body", "get_wellbeing",
       tailed(RawHttpServer::head(200, k100MB), Tail{std::string(65536, ' '), 0, k100MB}),
       "error decoding response body"},
      {"endless body", "get_wellbeing",
       tailed(RawHttpServer::chunked_head(200), Tail{chunk_of(65536, ' '), 0, 0}),
       "error decoding response body"},
      {"200,000 deep", "get_wellbeing",
       Answer{RawHttpServer::response(200, std::string(200'000, '[') + std::string(200'000, ']'))},
       "error decoding response body"},
      {"byte-order mark", "get_learning_state", Answer{RawHttpServer::response(200, "\xEF\xBB\xBF{}")},
       "error decoding response body"},
      {"404 with an endless body", "get_learning_state",
       tailed(RawHttpServer::chunked_head(404), Tail{chunk_of(16, 'x'), 0, 0}),
       "GET /learning-state: 404 Not Found"},
      {"dropped reply with an endless body", "set_dnd_meetings",
       tailed(RawHttpServer::chunked_head(200), Tail{chunk_of(16, 'x'), 0, 0}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawHttpServer server([&](const std::string&) { return c.answer; });
    BackendHarness h;
    h.config.supabase_url = server.base_url();
    // With the overall limit far away, only the fault can end the case.
    CurlHttpClientFactory http(test_limits());
    const BackendDeps deps = network_deps(h, http);
    const json args = std::string(c.command) == "set_dnd_meetings" ? json{{"on", true}} : json::object();

    // Peak resident memory of the process, restarted here.
    reset_peak_memory();
    const std::size_t before_kib = status_kib("VmRSS:");
    const auto started = SteadyClock::now();
    const auto reply = run_backend_command(c.command, args, deps);
    const auto elapsed = SteadyClock::now() - started;
    const std::size_t peak_kib = status_kib("VmHWM:");

    if (c.expected.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, json(nullptr));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.expected);
    }
    const double grown_mib = (static_cast<double>(peak_kib) - static_cast<double>(before_kib)) / 1024.0;
    // The reply limit (4 MiB) plus the growth steps the sanitizer's
    // quarantine keeps resident, and this server's own buffers.
    EXPECT_LT(grown_mib, 16.0);
    std::printf(
        "[ figure   ] %s: peak grew %.1f MiB, %lld ms\n", c.what, grown_mib,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  }
}

}  // namespace
}  // namespace pemo::testing
