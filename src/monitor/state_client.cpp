/*
 * Runs the periodic state upload: each tick takes one sampler reading under the shared sampler
 * lock, shows it in the tray tooltip, appends it to a bounded backlog whose file is rewritten
 * after every change, then posts the backlog front to back. Erasures of the user's data are
 * followed through the counter of AppState's `samples`: file access and uploads go ahead only
 * under the count last seen, and a newer count empties the backlog. A 401 leads to one
 * refresh-token grant per pass; a failed grant or a second 401 emits the auth-error event, at most
 * once until the backlog drains.
 */
#include "monitor/state_client.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "monitor/sampler.hpp"
#include "state/access_token.hpp"
#include "state/convention.hpp"
#include "state/tray_status.hpp"

namespace pemo {
namespace {

constexpr const char* kRefreshPath = "/auth/v1/token?grant_type=refresh_token";

// An access token that yields no account gives the empty string, which keep_only_account compares
// like any other account.
std::string account_of(const SessionTokens& tokens) {
  return account_from_access_token(tokens.access_token).value_or("");
}

// Clamps to 0..1 before scaling, so 0.456 gives 46, 1.7 gives 100 and -0.2 gives 0; the NaN check
// comes first because clamp does not map NaN into the range.
std::int32_t whole_percent(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::round(std::clamp(value, 0.0, 1.0) * 100.0));
}

}  // namespace

// For focus 0.456, stress 1.2 and a NaN block index the text reads "Pemo — Focus 46% · Stress 100%
// · Blocco 0%".
std::string tray_indices_text(const Indices& i) {
  return "Pemo \u2014 Focus " + std::to_string(whole_percent(i.focus_index)) + "% \u00b7 Stress " +
         std::to_string(whole_percent(i.stress_index)) + "% \u00b7 Blocco " +
         std::to_string(whole_percent(i.exec_paralysis_index)) + "%";
}

void update_tray_indices(TrayFacility& tray, const Indices& indices) {
  set_tray_tooltip(tray, tray_indices_text(indices));
}

Result<SessionTokens> request_token_refresh(HttpClient& client, const std::string& base_url,
                                            const std::string& anon_key, const std::string& refresh_token) {
  using R = Result<SessionTokens>;
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = join_url(base_url, kRefreshPath);
  request.headers = backend_headers(std::nullopt, anon_key, {}, /*json_body=*/true);
  request.body = compact_json(nlohmann::json{{"refresh_token", refresh_token}});
  auto response = send_checked(client, request, "refresh grant failed");
  if (!response) return R::error(response.error());
  auto value = parse_json_body(*response);
  if (!value) return R::error(value.error());
  // Yields none when the body is not an object, lacks the key or holds a non-string there, so a
  // numeric token counts as missing.
  const auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!value->is_object()) return std::nullopt;
    const auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto access = text_member("access_token");
  // The access token is checked first, so a reply that lacks both reports the access token.
  if (!access) return R::error("refresh: access_token mancante");
  auto refresh = text_member("refresh_token");
  if (!refresh) return R::error("refresh: refresh_token mancante");
  return SessionTokens{std::move(*access), std::move(*refresh)};
}

// tokens_ is initialised from in_.session, which works only because in_ is declared before
// tokens_. erasures_seen_ is taken before the file is read, so an erasure confirmed in between
// stops the load.
StateClient::StateClient(const MonitorContext& ctx, StateClientInputs inputs)
    : ctx_(ctx),
      in_(std::move(inputs)),
      http_(ctx.http.create()),
      tokens_(in_.session),
      file_(ctx.env, ctx.diagnostics),
      erasures_seen_(ctx.state.samples.erasures()) {
  cache_session(in_.session);
  // When with_files declines under the count just taken, the lambda's load does not happen and the
  // client starts with an empty backlog.
  ctx_.state.samples.with_files(erasures_seen_, [this] {
    auto stored = file_.load(ctx_.runtime.clock().wall_ms());
    backlog_ = std::move(stored.samples);
    backlog_account_ = std::move(stored.account);
  });
  // The stored backlog names the account that captured it; a different account in the current
  // tokens discards it here.
  keep_only_account(account_of(tokens_));
}

void StateClient::keep_only_account(const std::string& account) {
  if (account == backlog_account_) return;
  backlog_account_ = account;
  // With nothing queued only the owner changes; the file is rewritten under the new account at the
  // next save.
  if (backlog_.empty()) return;
  write_diagnostic(ctx_.diagnostics, std::to_string(backlog_.size()) +
                                         " campioni in coda di un altro account scartati, non inviati");
  backlog_.clear();
  save();
}

void StateClient::catch_up_with_erasures() {
  const std::uint64_t confirmed = ctx_.state.samples.erasures();
  if (confirmed == erasures_seen_) return;
  erasures_seen_ = confirmed;
  // The erasure deleted the file; these were captured before it.
  backlog_.clear();
}

void StateClient::save() {
  // A refused write means an erasure came first, so the in-memory backlog is dropped to match the
  // deleted file.
  if (!ctx_.state.samples.with_files(erasures_seen_, [this] { file_.save(backlog_account_, backlog_); })) {
    catch_up_with_erasures();
  }
}

void StateClient::tick() {
  // Runs before anything else so samples captured before an erasure are never posted after it.
  catch_up_with_erasures();
  // The session is read from the cache each tick, so a login, logout or renewal done elsewhere
  // takes effect here without a restart.
  auto session = cached_session();
  if (!session) return;  // logged out: nothing sampled, nothing sent
  // Withdrawn with an erasure: nothing is collected for the backend.
  if (!ctx_.state.copy_config().consent_given) return;
  tokens_ = std::move(*session);
  keep_only_account(account_of(tokens_));

  std::optional<Indices> indices;
  try {
    {
      // The lock covers only the sampler tick; the tooltip update runs after it is released.
      std::lock_guard lock(ctx_.state.sampler_mu);
      indices =
          sample_tick(ctx_.state.sampler, SamplerContext{ctx_.activity, ctx_.runtime.clock(), ctx_.env});
    }
    update_tray_indices(ctx_.tray, *indices);
  } catch (...) {
    // A fault in the desktop queries must not end the task; the lock was
    // released on the way out and stays usable.
    write_diagnostic(ctx_.diagnostics, "sampler panic, tick saltato");
    indices.reset();
  }

  // Away ticks add nothing, yet the upload pass below still retries what is queued.
  if (indices && !indices->away) {
    const std::int64_t wall = ctx_.runtime.clock().wall_ms();
    // At kBacklogLimit entries the oldest is dropped, so the size never exceeds the limit.
    if (backlog_.size() >= kBacklogLimit) backlog_.pop_front();
    // A clock reading before 1970 is stored as 0.
    backlog_.push_back(QueuedSample{wall > 0 ? static_cast<std::uint64_t>(wall) : 0, *indices});
    save();
  }
  upload_pass();
}

std::optional<PostStateResult> StateClient::post_front() {
  if (!ctx_.state.copy_config().consent_given) return std::nullopt;
  WaitingSamples& samples = ctx_.state.samples;
  if (!samples.begin_upload(erasures_seen_)) {
    catch_up_with_erasures();
    return std::nullopt;
  }
  // Ended however the post ends: a waiting erasure goes on from here.
  const std::unique_ptr<WaitingSamples, void (*)(WaitingSamples*)> in_flight(
      &samples, [](WaitingSamples* s) { s->end_upload(); });
  // backlog_.front() needs a non-empty backlog; both loops of upload_pass check that before
  // calling. The guard above calls end_upload on every exit, an exception from post_state
  // included.
  return post_state(*http_, in_.base_url, in_.anon_key, in_.device_id, tokens_.access_token,
                    backlog_.front());
}

// Saved after every accepted sample, so a kill between two posts never
// sends an accepted one again.
void StateClient::remove_front() {
  backlog_.pop_front();
  save();
}

void StateClient::upload_pass() {
  for (;;) {
    if (backlog_.empty()) {
      auth_error_sent_ = false;
      return;
    }
    const auto sent = post_front();
    // None means consent was withdrawn or an erasure blocked the upload; the backlog stays for a
    // later tick.
    if (!sent) return;
    if (sent->kind == PostStateResult::Kind::Success) {
      remove_front();
      continue;
    }
    if (sent->kind == PostStateResult::Kind::Failure) {
      write_diagnostic(ctx_.diagnostics, "POST /state error: " + sent->failure);
      // Any other failure keeps the sample at the front, so the next tick retries it first, in
      // capture order.
      return;
    }
    break;  // unauthorized
  }
  // A failed grant has already raised the alarm and written the diagnostic.
  if (!renew_session()) return;
  // The renewed tokens are the ones the rest goes with: they must name the
  // same account.
  keep_only_account(account_of(tokens_));
  // At most one renewal per tick: a second 401 raises the alarm instead.
  for (;;) {
    if (backlog_.empty()) {
      auth_error_sent_ = false;
      return;
    }
    const auto sent = post_front();
    if (!sent) return;
    switch (sent->kind) {
      case PostStateResult::Kind::Success:
        remove_front();
        continue;
      case PostStateResult::Kind::Unauthorized:
        auth_alarm();
        return;
      case PostStateResult::Kind::Failure:
        write_diagnostic(ctx_.diagnostics, "POST /state dopo refresh: " + sent->failure);
        return;
    }
  }
}

bool StateClient::renew_session() {
  // Uses the refresh token of the pair that just got the 401.
  auto renewed = request_token_refresh(*http_, in_.base_url, in_.anon_key, tokens_.refresh_token);
  if (!renewed) {
    write_diagnostic(ctx_.diagnostics, "refresh token fallito: " + renewed.error());
    auth_alarm();
    return false;
  }
  tokens_ = *renewed;
  // The cache gets the new pair even when the credential store fails, so later ticks use it; the
  // outcome of the store is recorded either way.
  cache_session(tokens_);
  if (auto stored = store_session(ctx_.credentials, tokens_); stored) {
    record_persist_error(std::nullopt);
  } else {
    write_diagnostic(ctx_.diagnostics, "persistenza token rinnovati nel keychain fallita: " + stored.error());
    record_persist_error(stored.error());
  }
  return true;
}

void StateClient::auth_alarm() {
  // The flag is set even when emit fails, so a failing desktop is not retried on every tick.
  if (auth_error_sent_) return;
  if (auto st = ctx_.desktop.emit(kAuthErrorEvent, nlohmann::json(kSessionExpiredText)); !st) {
    write_diagnostic(ctx_.diagnostics, std::string("emit evento auth-error fallito: ") + st.error());
  }
  auth_error_sent_ = true;
}

void run_state_client(const MonitorContext& ctx, StateClientInputs inputs) {
  // The period is read before inputs is moved into the client.
  const std::int64_t period = inputs.period_ms;
  StateClient client(ctx, std::move(inputs));
  for (;;) {
    client.tick();
    ctx.runtime.clock().sleep_ms(period);
  }
}

}  // namespace pemo
