#pragma once
// The page's local commands wired as start-up wires them: one
// ThreadSerialQueue, the credential store seen through it, the real
// start_monitoring, over doubles (its tasks stay on a manual runtime).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/context_flag.hpp"
#include "monitor/start_monitoring.hpp"
#include "platform/activity/doubles/scripted_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/core/doubles/manual_runtime.hpp"
#include "platform/core/serial_queue.hpp"
#include "platform/credentials/queue_aware_credential_store.hpp"
#include "platform/desktop/doubles/fake_tray.hpp"
#include "platform/desktop/doubles/memory_autostart.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"
#include "platform/desktop/doubles/recording_notifier.hpp"
#include "platform/desktop/doubles/recording_url_opener.hpp"
#include "platform/http/doubles/recording_http.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "shell/dispatcher.hpp"
#include "shell/local_commands.hpp"
#include "state/session.hpp"
#include "support/files.hpp"

namespace pemo::testing {

// How long a test waits on the local queue: only a guard against a hang.
inline constexpr std::chrono::seconds kWaitLimit{30};

// `store` is the desktop's store as the test plays it; the test keeps it
// alive longer. Starts with the backend settings given, consent not given.
class LocalWiring {
 public:
  explicit LocalWiring(CredentialStore& store) : credentials_(store, *queue_) {
    env.set("HOME", (tmp_.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp_.path() / "xdg").string());
    state.replace_config(AppConfig{"https://proj.example.co", "anon-key", false, std::nullopt});
    clear_cached_session();
    record_persist_error(std::nullopt);
    set_context_adjusted(false);
  }
  // The queue ends first: its tasks use everything else.
  ~LocalWiring() {
    queue_.reset();
    clear_cached_session();
    record_persist_error(std::nullopt);
  }
  LocalWiring(const LocalWiring&) = delete;
  LocalWiring& operator=(const LocalWiring&) = delete;

  // Sends one page call; false when the dispatcher did not take it.
  bool send(const std::string& name, nlohmann::json args, std::shared_ptr<CommandReply> reply) {
    return dispatcher.invoke_dispatch(CommandRequest{name, std::move(args), "main", true, std::move(reply)});
  }

  // Waits until every local command sent so far has answered; false if
  // they had not within kWaitLimit.
  [[nodiscard]] bool drain() {
    struct Done {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    // Shared: a queue that answers late still finds it.
    auto done = std::make_shared<Done>();
    queue_->post_barrier([done] {
      {
        std::lock_guard lock(done->mu);
        done->done = true;
      }
      done->cv.notify_all();
    });
    std::unique_lock lock(done->mu);
    return done->cv.wait_for(lock, kWaitLimit, [&] { return done->done; });
  }

  FakeClock clock;
  ManualRuntime runtime{clock};
  FakeEnvironment env;
  AppState state{clock.monotonic_ms()};
  TrayStatus tray_status;
  FakeTray tray;
  RecordingDesktop desktop;
  RecordingNotifier notifier;
  RecordingHttp http;
  RecordingUrlOpener opener;
  MemoryAutostart autostart;
  ScriptedActivitySource activity;
  std::ostringstream diagnostics;

 private:
  TempFolder tmp_;
  std::unique_ptr<ThreadSerialQueue> queue_ = std::make_unique<ThreadSerialQueue>();
  QueueAwareCredentialStore credentials_;

 public:
  // The local queue and the store as its tasks see it.
  ThreadSerialQueue& queue() { return *queue_; }
  CredentialStore& credentials() { return credentials_; }
  // What start-up's start_monitoring does.
  void start_monitor() {
    start_monitoring(MonitorContext{state, tray, desktop, notifier, credentials_, http, runtime, activity,
                                    env, diagnostics});
  }
  // Where config.json is.
  std::filesystem::path config_file() const {
    return tmp_.path() / "xdg" / "com.belnox.pemo" / "config.json";
  }

 private:
  LocalContext ctx_{
      state,    tray_status, env,        credentials_, opener, autostart, [this] { start_monitor(); },
      activity, clock,       diagnostics};

 public:
  Dispatcher dispatcher{
      runtime, *queue_,
      [this](std::string_view n, const nlohmann::json& a) { return run_local_command(n, a, ctx_); },
      [](std::string_view n, const nlohmann::json&) { return command_unavailable(n); }};
};

// 36 page calls: the sixteen local commands, each with arguments it
// accepts, over again, then the first four.
inline std::vector<std::pair<std::string, nlohmann::json>> thirty_six_local_calls() {
  using nlohmann::json;
  const std::pair<const char*, json> local[] = {
      {"get_config", json::object()},
      {"save_config",
       {{"config",
         {{"supabase_url", "https://proj.example.co"},
          {"supabase_anon_key", "anon-key-2"},
          {"consent_given", true},
          {"age_band", nullptr}}}}},
      {"has_session", json::object()},
      {"save_session", {{"accessToken", "a.b.c"}, {"refreshToken", "r"}}},
      {"give_consent", {{"ageBand", "adult"}}},
      {"get_device_id", json::object()},
      {"set_tray_status", {{"band", "Verde"}, {"updated", "12:00"}}},
      {"set_context_adjusted", {{"value", true}}},
      {"get_current_indices", json::object()},
      {"autostart_enable", json::object()},
      {"autostart_disable", json::object()},
      {"autostart_is_enabled", json::object()},
      {"monitoring_is_active", json::object()},
      {"session_persist_error", json::object()},
      {"get_session_email", json::object()},
      {"open_google_consent", {{"url", "https://accounts.google.com/o/oauth2/v2/auth"}}},
  };
  std::vector<std::pair<std::string, json>> calls;
  for (std::size_t i = 0; i < 36; ++i) calls.emplace_back(local[i % std::size(local)]);
  return calls;
}

// The members of `group` in the order they come in `order`.
inline std::vector<std::size_t> in_order_of(const std::vector<std::size_t>& order,
                                            const std::vector<std::size_t>& group) {
  std::vector<std::size_t> out;
  for (const auto i : order) {
    if (std::find(group.begin(), group.end(), i) != group.end()) out.push_back(i);
  }
  return out;
}

// Page calls numbered in sending order, and the order in which their
// replies came, from any thread.
class Answers {
 public:
  // Sends the next call; its number.
  std::size_t send(LocalWiring& wiring, const std::string& name,
                   nlohmann::json args = nlohmann::json::object()) {
    const std::size_t index = replies_.size();
    replies_.push_back(std::make_shared<Reply>(*this, index));
    EXPECT_TRUE(wiring.send(name, std::move(args), replies_.back())) << name;
    return index;
  }
  // Waits until call `index` has answered; false if it had not within
  // kWaitLimit.
  [[nodiscard]] bool wait_for(std::size_t index) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWaitLimit,
                        [&] { return std::find(order_.begin(), order_.end(), index) != order_.end(); });
  }
  std::vector<std::size_t> order() const {
    std::lock_guard lock(mu_);
    return order_;
  }
  const RecordingReply& operator[](std::size_t index) const { return replies_[index]->recorded; }
  std::size_t size() const { return replies_.size(); }

 private:
  class Reply final : public CommandReply {
   public:
    Reply(Answers& owner, std::size_t index) : owner_(owner), index_(index) {}
    void resolve(nlohmann::json value) override {
      recorded.resolve(std::move(value));
      owner_.answered(index_);
    }
    void resolve_text(JsonText json) override {
      recorded.resolve_text(std::move(json));
      owner_.answered(index_);
    }
    void reject(std::string text) override {
      recorded.reject(std::move(text));
      owner_.answered(index_);
    }
    RecordingReply recorded;

   private:
    Answers& owner_;
    std::size_t index_;
  };
  void answered(std::size_t index) {
    {
      std::lock_guard lock(mu_);
      order_.push_back(index);
    }
    cv_.notify_all();
  }

  // Filled by the test's thread only, before the replies come.
  std::vector<std::shared_ptr<Reply>> replies_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::size_t> order_;
};

}  // namespace pemo::testing
