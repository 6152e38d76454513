#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "monitor/backlog_file.hpp"
#include "monitor/indices.hpp"
#include "monitor/monitor_context.hpp"
#include "monitor/state_upload.hpp"
#include "platform/desktop/tray/tray.hpp"
#include "platform/http/http_client.hpp"
#include "state/session.hpp"

namespace pemo {

inline constexpr std::int64_t kStatePeriodMs = 60'000;
inline constexpr const char* kAuthErrorEvent = "auth-error";
inline constexpr const char* kSessionExpiredText = "session-expired";

// What start_monitoring hands the state client; owned by the task.
struct StateClientInputs {
  std::string base_url;  // as stored in the configuration, untrimmed
  std::string anon_key;
  SessionTokens session;  // read from the credential store at the start
  std::string device_id;
  std::int64_t period_ms = kStatePeriodMs;  // slept after every tick
};

// The state client's memory between ticks. Owned by its task alone: one
// thread at a time, no lock of its own.
class StateClient {
 public:
  // The start of the task: makes the HTTP client it uses for every request,
  // puts the given session into the session cache and takes up the backlog
  // an earlier run left in the state folder, unless another account
  // captured it.
  StateClient(const MonitorContext& ctx, StateClientInputs inputs);

  // One tick without the sleep after it: with a session in the cache and
  // consent given, a guarded sampler tick, the tooltip, the backlog and the
  // upload pass. Every change of the backlog reaches its file before the
  // next request. A confirmed erasure of the user's data (AppState's
  // `samples`) empties the backlog; consent is read before every post.
  void tick();

  const std::deque<QueuedSample>& backlog() const { return backlog_; }
  bool auth_error_sent() const { return auth_error_sent_; }

 private:
  // Posts the front sample unless consent is withdrawn or an erasure stops
  // it (none then).
  std::optional<PostStateResult> post_front();
  void remove_front();
  // Writes the backlog's file unless an erasure came first.
  void save();
  // Drops what an erasure confirmed since the last look erased.
  void catch_up_with_erasures();
  // Drops a backlog captured under another account than `account` (the
  // samples are that account's alone) and makes the backlog `account`'s.
  void keep_only_account(const std::string& account);
  void upload_pass();
  bool renew_session();
  void auth_alarm();

  MonitorContext ctx_;
  StateClientInputs in_;
  std::unique_ptr<HttpClient> http_;
  SessionTokens tokens_;
  BacklogFile file_;
  std::deque<QueuedSample> backlog_;
  std::string backlog_account_;  // the "sub" of the tokens that captured backlog_
  std::uint64_t erasures_seen_;  // erasures confirmed when backlog_ was last checked
  bool auth_error_sent_ = false;
};

// The state client task: the start, then one tick after another with the
// period slept after each; never returns. Runs on a runtime thread.
[[noreturn]] void run_state_client(const MonitorContext& ctx, StateClientInputs inputs);

// The refresh-token grant: POST "/auth/v1/token?grant_type=refresh_token"
// with only "apikey" (and the JSON content type). The new pair, or the
// failure text: the client's text, "refresh grant failed: CODE PHRASE",
// "error decoding response body", "refresh: access_token mancante" or
// "refresh: refresh_token mancante". Blocks on the client.
Result<SessionTokens> request_token_refresh(HttpClient& client, const std::string& base_url,
                                            const std::string& anon_key, const std::string& refresh_token);

// "Pemo — Focus F% · Stress S% · Blocco B%" with whole percentages (each
// index clamped to 0..1, halves rounded away from zero, NaN as 0). Pure.
std::string tray_indices_text(const Indices& indices);

// Writes tray_indices_text into the tooltip of "pemo-tray"; a missing icon
// or a failure is ignored. Any thread.
void update_tray_indices(TrayFacility& tray, const Indices& indices);

}  // namespace pemo
