#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor_context.hpp"
#include "platform/core/result.hpp"
#include "platform/http/http_client.hpp"

namespace pemo {

inline constexpr std::int64_t kPollPeriodMs = 30'000;
inline constexpr std::int64_t kPollLongestSleepMs = 900'000;
inline constexpr const char* kInterventionLogPath =
    "/rest/v1/intervention_log?select=id,message_text,feedback&order=created_at.desc&limit=20";

// One row of the poll's reply.
struct InterventionRow {
  std::string id;
  std::string message_text;
  std::optional<std::string> feedback;  // none: not answered yet (null or absent)
  bool operator==(const InterventionRow&) const = default;
};

// The reply body: exactly one JSON array (white space around it allowed) of
// rows, each an object with `id` and `message_text` (strings) and an
// optional `feedback` (string or null), other members skipped and none
// twice, or an array of exactly those three values. One bad row fails the
// whole reply; the error says what was wrong. Pure.
Result<std::vector<InterventionRow>> parse_intervention_rows(std::string_view body);

// The sleep after a poll cycle: the base period with no failure in a row,
// else the base period times 2^min(failures, 16), at most 900,000 ms. Pure.
std::int64_t poll_sleep_ms(std::uint32_t failures, std::int64_t base_period_ms);

// The intervention poller's memory, kept for the life of the process. Owned
// by its task alone: one thread at a time, no lock of its own.
class InterventionPoller {
 public:
  // The start of the task: makes its HTTP client and forms the poll URL.
  InterventionPoller(const MonitorContext& ctx, std::string_view base_url, std::string anon_key,
                     std::int64_t base_period_ms = kPollPeriodMs);

  // One poll cycle without its sleep: with a session, reads the newest rows,
  // remembers their ids and, once primed, spawns a delivery task for each
  // new unanswered row, oldest first. Gives the sleep to take next (ms).
  std::int64_t poll_once();

  std::uint32_t failures() const { return failures_; }
  bool primed() const { return primed_; }
  const std::set<std::string>& seen_ids() const { return seen_; }

 private:
  Result<std::vector<InterventionRow>> fetch(const std::string& access_token);

  MonitorContext ctx_;
  std::string url_;
  std::string anon_key_;
  std::int64_t base_period_ms_;
  std::unique_ptr<HttpClient> http_;
  std::set<std::string> seen_;
  bool primed_ = false;
  std::uint32_t failures_ = 0;
};

// The poller task: the start, then poll cycles with their sleeps; never
// returns. Runs on a runtime thread.
[[noreturn]] void run_intervention_poller(const MonitorContext& ctx, std::string_view base_url,
                                          std::string anon_key, std::int64_t base_period_ms = kPollPeriodMs);

}  // namespace pemo
