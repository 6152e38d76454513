#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "standin/store.hpp"

// What the service computes from a user's stored rows. Pure; any thread.
namespace pemo::standin {

// "sereno", "attenzione" or "a_rischio" from the larger of stress and
// executive block: 0.7 and above is at risk, 0.45 and above calls for
// attention.
std::string band_of(double stress, double exec);
// Why a sample is at risk ("stress" before "exec"), none when it is not.
std::optional<std::string> risk_cause(const StateSample& s);

// get_own_wellbeing: an empty list without samples, else one summary over
// the latest sample of each device, with the newest `trend_count` samples.
nlohmann::json wellbeing_summaries(const std::vector<StateSample>& samples, std::uint64_t trend_count);
// get_own_daily_wellbeing: one row per UTC day from `from_day` to `to_day`
// (days since 1970) that has samples, newest day first.
nlohmann::json daily_rows(const std::vector<StateSample>& samples, std::int64_t from_day,
                          std::int64_t to_day);
// get_own_device_states: the latest sample of each device and source,
// most recently updated first.
nlohmann::json device_states(const std::vector<StateSample>& samples);
// intervention-quality over the `days` before `now_ms`.
nlohmann::json intervention_quality(const User& user, std::int64_t days, std::int64_t now_ms);
// day-report of one UTC day.
nlohmann::json day_report(const std::vector<StateSample>& samples, std::int64_t day);
// day-review of one local day (`tz_offset_min` east of UTC): one episode per
// stretch of samples at risk not yet answered, at most three.
nlohmann::json day_review(const User& user, std::int64_t day, std::int64_t tz_offset_min);

}  // namespace pemo::standin
