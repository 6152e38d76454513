// 200 backend commands in flight at once against a loopback server that
// holds every answer until all 200 requests have arrived: wall time from
// the first start to the last reply, the threads of the process at that
// moment, and how much the peak resident memory grew.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "backend/commands.hpp"
#include "backend/harness.hpp"
#include "backend/raw_http_server.hpp"
#include "platform/http/curl_http_client.hpp"
#include "support/process_memory.hpp"

namespace pemo {
namespace {

// Each entry of /proc/self/task is one thread of this process, so counting the entries gives the
// live thread count.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Each round starts state.range(0) held commands, waits for the server to see all requests, counts
// threads while every one is pending, then releases the answers and waits for each callback.
void BM_BackendCommandsInFlight(benchmark::State& state) {
  const auto commands = static_cast<std::size_t>(state.range(0));
  testing::RawHttpServer server([](const std::string&) {
    testing::RawHttpServer::Answer a(testing::RawHttpServer::response(200, R"({"ok":true})"));
    // A held answer is sent only at server.release(), which keeps all commands in flight together
    // while the threads are counted.
    a.hold = true;
    return a;
  });
  CurlHttpClientFactory http;
  testing::BackendHarness harness;
  harness.config.supabase_url = server.base_url();
  const auto d = harness.deps();
  const BackendDeps deps{
      d.copy_config,          d.replace_config,      d.write_config,          d.access_token,
      d.clear_cached_session, d.clear_persist_error, d.delete_stored_session, http};
  std::size_t threads = 0;
  double grown_mib = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    testing::reset_peak_memory();
    // The peak is reset first, so VmHWM after the round minus this VmRSS is this round's growth:
    // 51200 KiB before and a 61440 KiB peak give 10 MiB.
    const std::size_t before_kib = testing::status_kib("VmRSS:");
    std::mutex mu;
    std::condition_variable all_in;
    std::size_t answered = 0;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < commands; ++i) {
      start_backend_command("get_learning_state", nlohmann::json::object(), deps,
                            [&](Result<nlohmann::json> r) {
                              std::lock_guard lock(mu);
                              failed += r ? 0 : 1;
                              if (++answered == commands) all_in.notify_all();
                            });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The server's request list grows across rounds, hence the (round + 1) factor: with 200
    // commands the third round waits for 600 requests. After 60 s the round goes on anyway.
    while (server.requests().size() < (round + 1) * commands && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    threads = std::max(threads, thread_count());
    server.release();
    {
      std::unique_lock lock(mu);
      // Callbacks increment answered under mu, so no notify can fall between the predicate check
      // and the wait.
      all_in.wait_for(lock, std::chrono::seconds(60), [&] { return answered == commands; });
      if (answered != commands || failed != 0) state.SkipWithError("not every command succeeded");
    }
    grown_mib =
        std::max(grown_mib, (static_cast<double>(testing::status_kib("VmHWM:")) - before_kib) / 1024.0);
    ++round;
  }
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["peak_growth_MiB"] = grown_mib;
}
// Real time is measured because the work runs on other threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_BackendCommandsInFlight)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace pemo
