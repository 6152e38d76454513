#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "monitor/indices.hpp"
#include "platform/http/http_client.hpp"

namespace pemo {

// One entry of the state client's backlog.
struct QueuedSample {
  // Wall-clock time of the tick, milliseconds since 1970-01-01 UTC (0 when
  // the clock reads earlier).
  std::uint64_t captured_at_ms = 0;
  Indices indices;
  bool operator==(const QueuedSample&) const = default;
};

// The body of one state upload, built when it is sent.
struct StatePayload {
  double focus_index = 0;
  double stress_index = 0;
  double exec_paralysis_index = 0;
  std::optional<std::string> device_id;  // left out when none
  std::string captured_at;               // format_captured_at
  bool context_adjusted = false;
  double dopamine_foraging_index = 0;
};

inline constexpr const char* kStateSourceType = "desktop-heuristic";
inline constexpr const char* kStatePath = "/functions/v1/state";

// The payload of `sample` with the context-adjusted flag of this moment.
StatePayload make_state_payload(const QueuedSample& sample, const std::optional<std::string>& device_id);

// Compact JSON, members in this order: focus_index, stress_index,
// exec_paralysis_index, device_id, source_type, app_version, captured_at,
// context_adjusted, signals {dopamine_foraging_index}. Pure.
std::string serialize_state_payload(const StatePayload& payload);

// YYYY-MM-DDTHH:MM:SS.mmmZ in UTC on the proleptic Gregorian calendar (the
// year at least four digits, zero-filled; negative before year 0). Pure.
std::string format_captured_at(std::int64_t unix_ms);

struct PostStateResult {
  enum class Kind { Success, Unauthorized, Failure };
  Kind kind = Kind::Success;
  std::string failure;  // Failure only: the text for the diagnostic
};

// Posts one sample to the base URL's "/functions/v1/state" with the given
// token: success for a 2xx status, unauthorized for 401, else a failure
// ("POST /state failed: CODE PHRASE", or the client's text when no answer
// came, a time limit included). Response bodies are never read. Blocks on
// the client; the caller's thread.
PostStateResult post_state(HttpClient& client, const std::string& base_url, const std::string& anon_key,
                           const std::optional<std::string>& device_id, const std::string& access_token,
                           const QueuedSample& sample);

}  // namespace pemo
