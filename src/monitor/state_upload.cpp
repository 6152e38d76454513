/*
 * Turns a queued sample into the body of one state upload and posts it. format_captured_at
 * converts Unix milliseconds to a UTC ISO-8601 text through a floor division and a
 * day-count-to-civil-date conversion, make_state_payload pairs that text with the sample's
 * indices, the device id and the current context flag, and serialize_state_payload writes the JSON
 * by hand in a fixed member order. post_state sends the body with the caller's token and maps the
 * reply to success, unauthorized or failure without reading its body.
 */
#include "monitor/state_upload.hpp"

#include <cstdio>

#include "monitor/context_flag.hpp"
#include "state/app_version.hpp"
#include "state/convention.hpp"
#include "state/text.hpp"

namespace pemo {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Division rounding towards minus infinity, with the remainder in [0, d).
std::int64_t floor_div(std::int64_t n, std::int64_t d) {
  // Truncating division is corrected by one when the remainder is non-zero and the signs differ:
  // floor_div(-1, 86'400'000) gives -1 rather than 0.
  return n / d - ((n % d != 0) && ((n < 0) != (d < 0)));
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (Howard Hinnant's
// civil_from_days).
CivilDate civil_from_days(std::int64_t z) {
  z += 719'468;
  // An era is a 400-year cycle of 146,097 days; floor_div keeps the era right for days before the
  // shifted origin.
  const std::int64_t era = floor_div(z, 146'097);
  const auto doe = static_cast<std::uint64_t>(z - era * 146'097);                     // [0, 146096]
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);   // [0, 365]
  const std::uint64_t mp = (5 * doy + 2) / 153;                        // [0, 11]
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);  // [1, 31]
  // The year counted here starts in March, so January and February (m <= 2) belong to the
  // following civil year at the return.
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);     // [1, 12]
  return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

std::string format_captured_at(std::int64_t unix_ms) {
  // For unix_ms -1, days is -1 and ms_of_day 86'399'999, which formats as
  // 1969-12-31T23:59:59.999Z; for 0 the result is 1970-01-01T00:00:00.000Z.
  const std::int64_t days = floor_div(unix_ms, kMsPerDay);
  const std::int64_t ms_of_day = unix_ms - days * kMsPerDay;
  const CivilDate date = civil_from_days(days);
  const auto seconds = ms_of_day / 1000;
  char year[32];
  // A negative year is written as a minus sign followed by its magnitude padded to four digits, so
  // year -5 gives "-0005"; 32 bytes hold any 64-bit year.
  if (date.year < 0) {
    std::snprintf(year, sizeof year, "-%04lld", -static_cast<long long>(date.year));
  } else {
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  }
  char rest[48];
  std::snprintf(rest, sizeof rest, "-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", date.month, date.day,
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60), static_cast<long long>(ms_of_day % 1000));
  return std::string(year) + rest;
}

StatePayload make_state_payload(const QueuedSample& sample, const std::optional<std::string>& device_id) {
  const Indices& i = sample.indices;
  return StatePayload{i.focus_index,
                      i.stress_index,
                      i.exec_paralysis_index,
                      device_id,
                      format_captured_at(static_cast<std::int64_t>(sample.captured_at_ms)),
                      context_adjusted(),
                      i.dopamine_foraging_index};
}

std::string serialize_state_payload(const StatePayload& p) {
  // Built by hand so the member order stays fixed; device_id is written only when present.
  std::string out = "{\"focus_index\":" + json_float_text(p.focus_index);
  out += ",\"stress_index\":" + json_float_text(p.stress_index);
  out += ",\"exec_paralysis_index\":" + json_float_text(p.exec_paralysis_index);
  if (p.device_id) {
    out += ",\"device_id\":";
    append_json_string(out, *p.device_id);
  }
  out += ",\"source_type\":";
  append_json_string(out, kStateSourceType);
  out += ",\"app_version\":";
  append_json_string(out, kAppVersion);
  out += ",\"captured_at\":";
  append_json_string(out, p.captured_at);
  out += p.context_adjusted ? ",\"context_adjusted\":true" : ",\"context_adjusted\":false";
  out += ",\"signals\":{\"dopamine_foraging_index\":" + json_float_text(p.dopamine_foraging_index) + "}}";
  return out;
}

PostStateResult post_state(HttpClient& client, const std::string& base_url, const std::string& anon_key,
                           const std::optional<std::string>& device_id, const std::string& access_token,
                           const QueuedSample& sample) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = join_url(base_url, kStatePath);
  request.headers = backend_headers(access_token, anon_key, {}, /*json_body=*/true);
  request.body = serialize_state_payload(make_state_payload(sample, device_id));
  // The plain send is used so the status is judged here: 401 is tested before the 2xx check.
  const auto response = client.send(request);
  if (!response) return {PostStateResult::Kind::Failure, response.error()};
  if (response->status == 401) return {PostStateResult::Kind::Unauthorized, {}};
  if (is_success_status(response->status)) return {PostStateResult::Kind::Success, {}};
  return {PostStateResult::Kind::Failure, status_failure_text("POST /state failed", response->status)};
}

}  // namespace pemo
