// The updater against update hosts that misbehave, with the real downloader
// and runtime: each call ends at its limit with the updater's failure text,
// the workers that start backend commands stay free, and nothing of the
// body is held in memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "platform/core/clock.hpp"
#include "platform/core/doubles/manual_queue.hpp"
#include "platform/core/runtime.hpp"
#include "platform/http/curl_downloader.hpp"
#include "platform/update/minisign.hpp"
#include "shell/platform_commands.hpp"
#include "shell/updater.hpp"
#include "signer.hpp"
#include "support/files.hpp"
#include "support/https_server.hpp"
#include "support/process_memory.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr std::size_t kCap = 32 * 1024 * 1024;
// A limit no case reaches: it only ends a case that hangs.
constexpr milliseconds kFar{300'000};

// A page reply that the test can wait for.
class WaitableReply final : public CommandReply {
 public:
  void resolve(json value) override { set(std::move(value), std::nullopt); }
  void resolve_text(JsonText text) override { set(json::parse(text.text), std::nullopt); }
  void reject(std::string text) override { set(std::nullopt, std::move(text)); }
  bool answered() const {
    std::lock_guard lock(mu_);
    return done_;
  }
  // The error text, or "" for a value; fails the test after `limit`.
  std::string wait(std::chrono::seconds limit = std::chrono::seconds(600)) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, limit, [this] { return done_; })) << "no answer";
    return error_.value_or("");
  }
  std::optional<json> value() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  void set(std::optional<json> value, std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
    error_ = std::move(error);
    done_ = true;
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::optional<json> value_;
  std::optional<std::string> error_;
};

std::string gzip_of_zeros(std::size_t bytes) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1024 * 1024, '\0');
  std::string out;
  char buffer[64 * 1024];
  for (std::size_t left = bytes; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const std::size_t n = std::min(left, zeros.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(n);
      left -= n;
    }
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = deflate(&z, Z_FINISH);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  return out;
}

// Unpacks to twice the test's cap.
const std::string& bomb() {
  static const std::string packed = gzip_of_zeros(2 * kCap);
  return packed;
}

// Sends one byte every 100 ms until the client leaves.
bool drip(httplib::DataSink& sink) {
  std::this_thread::sleep_for(milliseconds(100));
  return sink.is_writable() && sink.write(" ", 1);
}

class UpdaterHostsTest : public ::testing::Test {
 protected:
  static constexpr const char* kProgram =
      "\x7f"
      "ELF program 1.12.0";

  void SetUp() override {
    testing::write_bytes(target_, "old program");
    const std::string signature = minisign::base64_encode(minisign::format_signature(
        minisign::sign(key_, kProgram, "timestamp:1\tfile:pemo\tversion:1.12.0"), "sig"));
    auto& http = server_.http();
    // /manifest/NAME offers the file /file/NAME.
    http.Get(R"(/manifest/([a-z-]+))",
             [this, signature](const httplib::Request& req, httplib::Response& res) {
               ++manifest_requests_;
               const json doc = {{"version", "1.12.0"},
                                 {"url", server_.url("/file/" + req.matches[1].str())},
                                 {"signature", signature}};
               res.set_content(doc.dump(), "application/json");
             });
    http.Get("/manifest-drip", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_requests_;
      res.set_chunked_content_provider("application/json",
                                       [](std::size_t, httplib::DataSink& sink) { return drip(sink); });
    });
    http.Get("/manifest-gzip-bomb", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_requests_;
      res.set_header("Content-Encoding", "gzip");
      // A type the server never compresses itself: cpp-httplib built with
      // zlib and brotli (Debian 13) would wrap JSON in an encoding of its own.
      res.set_content(bomb(), "application/octet-stream");
    });
    http.Get("/file/drip", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t, httplib::DataSink& sink) { return drip(sink); });
    });
    // Fast enough for the floor, too slow to end within the overall limit.
    http.Get("/file/steady", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        static const std::string piece(16 * 1024, 's');
        std::this_thread::sleep_for(milliseconds(20));
        return sink.is_writable() && sink.write(piece.data(), piece.size());
      });
    });
    http.Get("/file/oversized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(300 * 1024 * 1024, "application/octet-stream",
                               [this](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string piece(64 * 1024, 'o');
                                 const std::size_t n = std::min(length, piece.size());
                                 if (!sink.write(piece.data(), n)) return false;
                                 oversized_sent_ += n;
                                 return true;
                               });
    });
    http.Get("/file/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        static const std::string piece(64 * 1024, 'e');
        return sink.write(piece.data(), piece.size());
      });
    });
    http.Get("/file/gzip-bomb", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(bomb(), "application/octet-stream");
    });
    server_.start();
  }

  // Each case's limits: the one the case is about, the others so far away
  // that only it can end the case (the far ones guard against a hang).
  static DownloadLimits check_limits(milliseconds overall = kFar) {
    return {.max_bytes = 1024 * 1024, .overall = overall};
  }
  static DownloadLimits download_limits(milliseconds overall = kFar, std::size_t floor_bytes_per_s = 0) {
    return {.max_bytes = kCap,
            .overall = overall,
            .floor_bytes_per_s = floor_bytes_per_s,
            .floor_window = std::chrono::seconds(floor_bytes_per_s > 0 ? 2 : 60),
            .accept_compressed = false};
  }

  Updater make(const std::string& manifest_path, DownloadLimits check = check_limits(),
               DownloadLimits download = download_limits()) {
    UpdaterSettings settings{
        server_.url(manifest_path),
        minisign::base64_encode(minisign::format_public_key(minisign::public_key_of(key_))), "1.11.7",
        updater_target(), target_};
    settings.check_limits = check;
    settings.download_limits = download;
    return Updater(std::move(settings), downloader_);
  }

  // A page call through the permission list onto the runtime.
  std::shared_ptr<WaitableReply> call(PlatformServices& services, const std::string& name, json args) {
    auto reply = std::make_shared<WaitableReply>();
    EXPECT_TRUE(
        route_page_call(CommandRequest{name, std::move(args), "main", true, reply}, services, dispatcher_));
    return reply;
  }

  // A task on the workers that start backend commands, as one would start
  // a request: whether `update` was still unanswered when it ran.
  bool backend_task_runs_before(const WaitableReply& update) {
    std::promise<bool> ran;
    auto answered = ran.get_future();
    runtime_.spawn([&] { ran.set_value(!update.answered()); });
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "workers blocked";
    return answered.get();
  }

  void expect_untouched() {
    EXPECT_EQ(testing::read_bytes(target_), "old program");
    EXPECT_EQ(testing::file_names(dir_.path() / "bin"), std::vector<std::string>{"pemo"});
  }

  testing::TempFolder dir_;
  std::filesystem::path target_ = dir_.path() / "bin" / "pemo";
  minisign::SecretKey key_ = minisign::generate_key();
  testing::LoopbackHttps server_{dir_.path()};
  CurlDownloader downloader_{[this] {
    CurlDownloader::Options o;
    o.ca_file = server_.ca_file();
    return o;
  }()};
  std::atomic<int> manifest_requests_{0};
  std::atomic<std::size_t> oversized_sent_{0};
  SystemClock clock_;
  // One worker: an update call that held it would block every other task.
  ThreadPoolRuntime runtime_{clock_, 1};
  testing::ManualQueue local_queue_;
  Dispatcher dispatcher_{runtime_, local_queue_, nullptr, CommandRunner{}};
  AppManifest manifest_ = [] {
    AppManifest m;
    m.permissions = default_permission_list();
    return m;
  }();
};

TEST_F(UpdaterHostsTest, EachCallEndsAtItsLimitWithoutHoldingTheWorkersOrTheBody) {
  if (!testing::in_peak_memory_copy()) return;
  const std::string too_large = "file più grande del limite di " + std::to_string(kCap) + " byte";
  struct Case {
    const char* name;
    std::string manifest;
    bool slow;          // still running when the backend task comes
    std::string error;  // of the check when `file` is false, else of the install
    bool file;
    DownloadLimits check = check_limits();
    DownloadLimits download = download_limits();
  };
  // A drip sends 10 bytes a second and the steady body 800 KiB a second, so
  // neither reaches a cap; the floor is off (no byte for a minute) but where
  // a case is about it.
  const Case cases[] = {
      {"dripping manifest", "/manifest-drip", true,
       "controllo aggiornamenti non riuscito: non completato entro 2000 ms", false,
       check_limits(milliseconds(2'000))},
      {"gzip bomb manifest", "/manifest-gzip-bomb", false,
       "controllo aggiornamenti non riuscito: file più grande del limite di 1048576 byte", false},
      {"dripping download", "/manifest/drip", true,
       "download dell'aggiornamento non riuscito: troppo lento: meno di 16384 byte al secondo per 2 s", true,
       check_limits(), download_limits(kFar, 16 * 1024)},
      {"steady download past the overall limit", "/manifest/steady", true,
       "download dell'aggiornamento non riuscito: non completato entro 4000 ms", true, check_limits(),
       download_limits(milliseconds(4'000))},
      {"oversized Content-Length", "/manifest/oversized", false,
       "download dell'aggiornamento non riuscito: " + too_large, true},
      {"body past the cap without a length", "/manifest/endless", false,
       "download dell'aggiornamento non riuscito: " + too_large, true},
      {"gzip bomb download", "/manifest/gzip-bomb", false,
       "aggiornamento rifiutato: il file non corrisponde alla firma", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater updater = make(c.manifest, c.check, c.download);
    PlatformServices services{&manifest_, nullptr, nullptr, &updater, &runtime_};
    manifest_requests_ = 0;
    testing::reset_peak_memory();
    const std::size_t before_kib = testing::status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();

    std::shared_ptr<WaitableReply> watched;
    std::vector<std::shared_ptr<WaitableReply>> checks;
    if (!c.file) {
      // Focus events in a burst: one check, every caller gets its answer.
      for (int i = 0; i < 3; ++i) checks.push_back(call(services, "plugin:updater|check", json::object()));
      watched = checks.front();
    } else {
      const auto offer = call(services, "plugin:updater|check", json::object());
      ASSERT_EQ(offer->wait(), "");
      watched = call(services, "plugin:updater|download_and_install", {{"rid", (*offer->value())["rid"]}});
    }
    const bool backend_first = backend_task_runs_before(*watched);
    if (c.slow) {
      EXPECT_TRUE(backend_first) << "a backend task waited for the update host";
    }
    EXPECT_EQ(watched->wait(), c.error);
    for (const auto& check : checks) EXPECT_EQ(check->wait(), c.error);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak_mib = static_cast<double>(testing::status_kib("VmHWM:") - before_kib) / 1024.0;
    std::printf("[ figure   ] %s: ended after %.1f s, peak growth %.1f MiB\n", c.name, seconds, peak_mib);
    EXPECT_LT(peak_mib, 16.0);  // half the cap that every body passes
    EXPECT_EQ(manifest_requests_, 1);
    expect_untouched();
  }
  // The announced length was refused with the head, not after the body.
  EXPECT_LT(oversized_sent_, kCap / 4);
}

}  // namespace
}  // namespace pemo
