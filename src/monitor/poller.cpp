/*
 * Polls the backend's intervention log and turns new unanswered rows into delivery tasks. A reply
 * is parsed into InterventionRows, and each row may be an object or a three-element array.
 * poll_once reads the session token, fetches, and records every id in seen_. It spawns deliveries
 * only once primed_ is set by a first successful cycle, so rows present at start are remembered
 * but never delivered. Failures double the sleep up to the cap and reset on success;
 * run_intervention_poller repeats poll_once and sleeps forever.
 */
#include "monitor/poller.hpp"

#include <algorithm>
#include <limits>

#include "monitor/delivery.hpp"
#include "state/command_args.hpp"
#include "state/convention.hpp"
#include "state/session.hpp"
#include "state/text.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using RowResult = Result<InterventionRow>;

constexpr std::string_view kRowFields[] = {"id", "message_text", "feedback"};
constexpr std::string_view kRowType = "struct InterventionRow";
// Only the first three failures in a row are written; later ones stay silent until a success
// resets the count.
constexpr std::uint32_t kLastLoggedFailure = 3;

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return Result<std::string>::error(args::invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_feedback(const json* v) {
  using R = Result<std::optional<std::string>>;
  // An absent and a null feedback both mean unanswered; any other non-string value is an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto text = read_text(*v);
  if (!text) return R::error(text.error());
  return std::optional<std::string>(std::move(*text));
}

// All three fields are read before the call. The error reported is the first failing one in the
// order id, message, feedback.
RowResult make_row(Result<std::string> id, Result<std::string> message,
                   Result<std::optional<std::string>> fb) {
  if (!id) return RowResult::error(id.error());
  if (!message) return RowResult::error(message.error());
  if (!fb) return RowResult::error(fb.error());
  return InterventionRow{std::move(*id), std::move(*message), std::move(*fb)};
}

RowResult read_row(const json& v) {
  if (v.is_object()) {
    const auto member = [&](const char* key) -> const json* {
      const auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    };
    const json* id = member("id");
    const json* message = member("message_text");
    // `id` is checked before `message_text`; a missing `feedback` is allowed.
    if (id == nullptr) return RowResult::error("missing field `id`");
    if (message == nullptr) return RowResult::error("missing field `message_text`");
    return make_row(read_text(*id), read_text(*message), read_feedback(member("feedback")));
  }
  if (v.is_array()) {
    if (v.size() != 3) {
      return RowResult::error("invalid length " + std::to_string(v.size()) + ", expected " +
                              std::string(kRowType) + " with 3 elements");
    }
    // Positional form: id, message_text, feedback. The third element must exist but may be null.
    return make_row(read_text(v[0]), read_text(v[1]), read_feedback(&v[2]));
  }
  return RowResult::error(args::invalid_type(v, kRowType));
}

}  // namespace

Result<std::vector<InterventionRow>> parse_intervention_rows(std::string_view body) {
  using R = Result<std::vector<InterventionRow>>;
  auto value = parse_json_text(body, kRowFields, /*unique_keys_depth=*/2);
  if (!value) return R::error(value.error());
  if (!value->is_array()) return R::error(args::invalid_type(*value, "a sequence"));
  std::vector<InterventionRow> rows;
  rows.reserve(value->size());
  for (const auto& element : *value) {
    auto row = read_row(element);
    if (!row) return R::error(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

// With base 30,000: 1 failure gives 60,000, 3 give 240,000, and 5 give 960,000, capped to 900,000.
// The shift never exceeds 16.
std::int64_t poll_sleep_ms(std::uint32_t failures, std::int64_t base_period_ms) {
  if (failures == 0) return base_period_ms;
  const std::int64_t factor = std::int64_t{1} << std::min<std::uint32_t>(failures, 16);
  return std::min(base_period_ms * factor, kPollLongestSleepMs);
}

// The HTTP client is made once here and reused by every fetch.
InterventionPoller::InterventionPoller(const MonitorContext& ctx, std::string_view base_url,
                                       std::string anon_key, std::int64_t base_period_ms)
    : ctx_(ctx),
      url_(join_url(base_url, kInterventionLogPath)),
      anon_key_(std::move(anon_key)),
      base_period_ms_(base_period_ms),
      http_(ctx.http.create()) {}

Result<std::vector<InterventionRow>> InterventionPoller::fetch(const std::string& access_token) {
  using R = Result<std::vector<InterventionRow>>;
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = url_;
  request.headers = backend_headers(access_token, anon_key_, {}, /*json_body=*/false);
  auto response = send_checked(*http_, request, "GET intervention_log");
  if (!response) return R::error(response.error());
  if (response->body_error) return R::error(*response->body_error);
  auto rows = parse_intervention_rows(response->body);
  // The parser's detailed error is replaced by the fixed decode text.
  if (!rows) return R::error(std::string(kDecodeErrorText));
  return rows;
}

std::int64_t InterventionPoller::poll_once() {
  // No session: no request, and the failure count stays as it is.
  const auto token = current_access_token(ctx_.credentials);
  // Without a session, the backoff from earlier failures is kept, because failures_ is left
  // unchanged.
  if (!token) return poll_sleep_ms(failures_, base_period_ms_);

  auto rows = fetch(*token);
  if (!rows) {
    // Saturates instead of wrapping back to 0.
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    if (failures_ <= kLastLoggedFailure) {
      write_diagnostic(ctx_.diagnostics, "poll intervention_log: " + rows.error() + " (tentativo " +
                                             std::to_string(failures_) + ")");
    }
    return poll_sleep_ms(failures_, base_period_ms_);
  }
  // Newest first in the reply: walk it backwards so the oldest is delivered first.
  for (auto row = rows->rbegin(); row != rows->rend(); ++row) {
    // Ids are recorded even when skipped, so a row seen before priming or already answered never
    // gets a delivery later.
    const bool fresh = seen_.insert(row->id).second;
    if (!fresh || !primed_ || row->feedback) continue;
    // The task gets its own copies of the context and the event, so it does not depend on `rows`
    // after this loop.
    ctx_.runtime.spawn_long([ctx = ctx_, event = InterventionEvent{row->id, row->message_text}] {
      run_intervention_delivery(ctx, event);
    });
  }
  // Set after the first successful fetch, even an empty one.
  primed_ = true;
  failures_ = 0;
  return base_period_ms_;
}

void run_intervention_poller(const MonitorContext& ctx, std::string_view base_url, std::string anon_key,
                             std::int64_t base_period_ms) {
  InterventionPoller poller(ctx, base_url, std::move(anon_key), base_period_ms);
  // Sleeps whatever poll_once returns, on the runtime's clock.
  for (;;) ctx.runtime.clock().sleep_ms(poller.poll_once());
}

}  // namespace pemo
