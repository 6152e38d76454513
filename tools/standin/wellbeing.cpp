/*
 * Derives the wellbeing reports from a user's stored samples, interventions and feedback, as JSON
 * ready to send. Risk decisions go through risk_cause, which tests stress before executive block
 * against the same 0.7 threshold band_of uses. The helpers newest_first and latest_per_device give
 * a time order that breaks ties by arrival. Summaries and device states use only the newest sample
 * per device and source, and daily rows and day reports group by UTC day. day_review groups the
 * at-risk samples of a local day into episodes and drops those already answered.
 */
#include "standin/wellbeing.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "standin/call.hpp"
#include "standin/time_text.hpp"

namespace pemo::standin {

namespace {

// Both thresholds are inclusive: a value of exactly 0.7 is at risk, exactly 0.45 calls for
// attention.
constexpr double kRisk = 0.7;
constexpr double kAttention = 0.45;
// Two at-risk samples at most 30 minutes apart belong to the same day_review episode.
constexpr std::int64_t kEpisodeGapMs = 30 * 60'000;
// Counts only episodes returned; answered ones are skipped without using up the limit.
constexpr std::size_t kMaxEpisodes = 3;

bool at_risk(const StateSample& s) { return risk_cause(s).has_value(); }

// The samples newest first (captured time, then arrival).
std::vector<const StateSample*> newest_first(const std::vector<StateSample>& samples) {
  std::vector<const StateSample*> out;
  // Reversing first and then sorting stably by descending captured time puts later arrivals ahead
  // among samples with equal captured times.
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) out.push_back(&*it);
  std::stable_sort(out.begin(), out.end(), [](const StateSample* a, const StateSample* b) {
    return a->captured_at_ms > b->captured_at_ms;
  });
  return out;
}

// The latest sample of each device and source, newest first.
std::vector<const StateSample*> latest_per_device(const std::vector<StateSample>& samples) {
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<const StateSample*> out;
  for (const StateSample* s : newest_first(samples)) {
    // Only the first pair seen in newest-first order is kept, so one device reporting under two
    // source types yields two entries.
    if (seen.insert({s->device_id, s->source_type}).second) out.push_back(s);
  }
  return out;
}

nlohmann::json percent_line(const char* label, double value) {
  // Rounds to the nearest whole percent: 0.456 becomes "46%".
  return std::string(label) + std::to_string(static_cast<int>(std::lround(value * 100))) + "%";
}

std::string local_clock(std::int64_t utc_ms, std::int64_t tz_offset_min) {
  // Shifting the UTC time by the offset and reading the "HH:MM" of its text gives local clock
  // time; 08:15 UTC at offset 120 reads "10:15".
  const std::string iso = format_iso_time(utc_ms + tz_offset_min * 60'000);
  return iso.substr(11, 5);
}

}  // namespace

std::string band_of(double stress, double exec) {
  // E.g. stress 0.5 and exec 0.8 give worst 0.8, so "a_rischio".
  const double worst = std::max(stress, exec);
  if (worst >= kRisk) return "a_rischio";
  if (worst >= kAttention) return "attenzione";
  return "sereno";
}

std::optional<std::string> risk_cause(const StateSample& s) {
  if (s.stress_index >= kRisk) return "stress";
  if (s.exec_paralysis_index >= kRisk) return "exec";
  return std::nullopt;
}

nlohmann::json wellbeing_summaries(const std::vector<StateSample>& samples, std::uint64_t trend_count) {
  nlohmann::json out = nlohmann::json::array();
  // Returning early also keeps the averages below from dividing by zero and latest.front() from
  // reading an empty list.
  if (samples.empty()) return out;
  const auto latest = latest_per_device(samples);
  double focus = 0, stress = 0, exec = 0;
  for (const StateSample* s : latest) {
    focus += s->focus_index;
    stress += s->stress_index;
    exec += s->exec_paralysis_index;
  }
  // Each device and source weighs the same however many samples it sent; latest stresses 0.9 and
  // 0.5 average to 0.7, so the summary is at risk.
  const double n = static_cast<double>(latest.size());
  focus /= n;
  stress /= n;
  exec /= n;
  nlohmann::json trend = nlohmann::json::array();
  // The trend draws from all samples, not only the latest per device; a trend_count of 0 gives an
  // empty trend.
  for (const StateSample* s : newest_first(samples)) {
    if (trend.size() >= trend_count) break;
    nlohmann::json point = {{"recorded_at", format_iso_time(s->captured_at_ms)},
                            {"focus_index", s->focus_index},
                            {"stress_index", s->stress_index},
                            {"exec_paralysis_index", s->exec_paralysis_index},
                            {"is_at_risk", at_risk(*s)},
                            {"source_type", s->source_type}};
    if (const auto cause = risk_cause(*s)) point["risk_cause"] = *cause;
    trend.push_back(std::move(point));
  }
  const std::string band = band_of(stress, exec);
  out.push_back({{"focus_index", focus},
                 {"stress_index", stress},
                 {"exec_paralysis_index", exec},
                 {"wellbeing_band", band},
                 {"is_at_risk", band == "a_rischio"},
                 {"device_count", latest.size()},
                 {"updated_at", format_iso_time(latest.front()->captured_at_ms)},
                 {"trend", std::move(trend)}});
  return out;
}

nlohmann::json daily_rows(const std::vector<StateSample>& samples, std::int64_t from_day,
                          std::int64_t to_day) {
  struct Day {
    double focus = 0, stress = 0, exec = 0;
    int count = 0, at_risk = 0;
  };
  // Descending keys give newest day first; every entry has a count of at least 1, so the averages
  // below never divide by zero.
  std::map<std::int64_t, Day, std::greater<>> days;
  for (const auto& s : samples) {
    const std::int64_t d = day_of(s.captured_at_ms);
    // Both bounds are inclusive, and days are UTC days.
    if (d < from_day || d > to_day) continue;
    Day& day = days[d];
    day.focus += s.focus_index;
    day.stress += s.stress_index;
    day.exec += s.exec_paralysis_index;
    day.count += 1;
    day.at_risk += at_risk(s) ? 1 : 0;
  }
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [d, day] : days) {
    out.push_back({{"giorno", format_day(d)},
                   {"focus_medio", day.focus / day.count},
                   {"stress_medio", day.stress / day.count},
                   {"exec_medio", day.exec / day.count},
                   {"campioni_a_rischio", day.at_risk},
                   {"campioni", day.count}});
  }
  return out;
}

nlohmann::json device_states(const std::vector<StateSample>& samples) {
  nlohmann::json out = nlohmann::json::array();
  for (const StateSample* s : latest_per_device(samples)) {
    out.push_back({{"device_id", s->device_id},
                   {"source_type", s->source_type},
                   {"focus_index", s->focus_index},
                   {"stress_index", s->stress_index},
                   {"exec_paralysis_index", s->exec_paralysis_index},
                   {"updated_at", format_iso_time(s->captured_at_ms)}});
  }
  return out;
}

nlohmann::json intervention_quality(const User& user, std::int64_t days, std::int64_t now_ms) {
  // Interventions created before this cutoff are ignored; with days 7, those older than seven days
  // before now_ms drop out.
  const std::int64_t since = now_ms - days * kDayMs;
  int total = 0, responded = 0, helpful = 0, not_helpful = 0, deferred = 0;
  std::vector<double> minutes;
  for (const auto& i : user.interventions) {
    if (i.created_at_ms < since) continue;
    ++total;
    // An intervention without feedback counts toward total but not toward responded.
    if (!i.feedback) continue;
    ++responded;
    const std::string& f = *i.feedback;
    // Three feedback words count as helpful; any other word still counts as a response.
    if (f == "done" || f == "help" || f == "helpful") ++helpful;
    if (f == "not_helpful") ++not_helpful;
    if (f == "not_now") ++deferred;
    // Only responses with a recorded time contribute a response time, in minutes.
    if (i.responded_at_ms)
      minutes.push_back(static_cast<double>(*i.responded_at_ms - i.created_at_ms) / 60'000.0);
  }
  int missed_help = 0;
  for (const auto& f : user.feedback) {
    if (string_member(f, "kind") != "missed_help" || bool_member(f, "agreed") != true) continue;
    const auto at = parse_iso_time(string_member(f, "captured_at").value_or(""));
    // Agreed missed-help reports whose captured_at is missing or unreadable are counted regardless
    // of the window.
    if (!at || *at >= since) ++missed_help;
  }
  nlohmann::json median = nullptr;
  if (!minutes.empty()) {
    std::sort(minutes.begin(), minutes.end());
    const std::size_t mid = minutes.size() / 2;
    // An even count averages the two middle values: {2, 4, 9, 10} gives (4 + 9) / 2 = 6.5.
    median = minutes.size() % 2 ? minutes[mid] : (minutes[mid - 1] + minutes[mid]) / 2;
  }
  const auto ratio = [](int a, int b) -> nlohmann::json {
    // Null instead of a ratio when the denominator is zero, e.g. precision with no helpful or
    // not_helpful answers.
    return b == 0 ? nlohmann::json(nullptr) : nlohmann::json(static_cast<double>(a) / b);
  };
  return {{"window_days", days},
          {"overall",
           {{"responded", responded},
            {"precision", ratio(helpful, helpful + not_helpful)},
            {"response_rate", ratio(responded, total)},
            {"median_response_min", median},
            {"helpful", helpful},
            {"not_helpful", not_helpful},
            {"deferred", deferred},
            {"total", total},
            {"missed_help", missed_help}}}};
}

nlohmann::json day_report(const std::vector<StateSample>& samples, std::int64_t day) {
  double focus = 0, stress = 0, exec = 0;
  int count = 0, risky = 0;
  for (const auto& s : samples) {
    // Unlike day_review, this groups by UTC day, with no offset.
    if (day_of(s.captured_at_ms) != day) continue;
    focus += s.focus_index;
    stress += s.stress_index;
    exec += s.exec_paralysis_index;
    ++count;
    risky += at_risk(s) ? 1 : 0;
  }
  nlohmann::json lines = nlohmann::json::array();
  if (count == 0) {
    lines.push_back("Nessun campione registrato in questa giornata.");
  } else {
    lines.push_back(percent_line("Focus medio: ", focus / count));
    lines.push_back(percent_line("Stress medio: ", stress / count));
    lines.push_back(percent_line("Blocco esecutivo medio: ", exec / count));
    lines.push_back("Momenti a rischio: " + std::to_string(risky));
  }
  return {{"date", format_day(day)}, {"total_samples", count}, {"lines", std::move(lines)}};
}

nlohmann::json day_review(const User& user, std::int64_t day, std::int64_t tz_offset_min) {
  // Local midnight expressed in UTC: with offset 120 the local day starts at 22:00 UTC of the
  // previous UTC day.
  const std::int64_t start = day * kDayMs - tz_offset_min * 60'000;
  std::vector<const StateSample*> risky;
  for (const auto& s : user.samples) {
    if (s.captured_at_ms >= start && s.captured_at_ms < start + kDayMs && at_risk(s)) risky.push_back(&s);
  }
  std::stable_sort(risky.begin(), risky.end(), [](const StateSample* a, const StateSample* b) {
    return a->captured_at_ms < b->captured_at_ms;
  });
  std::set<std::string> answered;
  // An answer without episode_id adds an empty id, which no generated id matches.
  for (const auto& a : user.day_review_answers) answered.insert(string_member(a, "episode_id").value_or(""));

  nlohmann::json episodes = nlohmann::json::array();
  const std::string date = format_day(day);
  for (std::size_t i = 0; i < risky.size() && episodes.size() < kMaxEpisodes;) {
    std::size_t j = i;
    int stress_count = 0;
    // The stretch grows while each gap to the previous at-risk sample is at most 30 minutes;
    // samples at 09:00, 09:20 and 09:55 give two episodes.
    while (j < risky.size() &&
           (j == i || risky[j]->captured_at_ms - risky[j - 1]->captured_at_ms <= kEpisodeGapMs)) {
      stress_count += risk_cause(*risky[j]) == "stress" ? 1 : 0;
      ++j;
    }
    const std::string from = local_clock(risky[i]->captured_at_ms, tz_offset_min);
    const std::string to = local_clock(risky[j - 1]->captured_at_ms, tz_offset_min);
    // The id joins the date with the local start as HHMM, e.g. a start at "09:05" ends in "-0905",
    // so a stretch with the same first sample gets the same id on each call and a stored answer
    // hides it.
    std::string id = "ep-" + date + "-" + from.substr(0, 2) + from.substr(3, 2);
    // Ties go to stress: 2 stress causes among 4 samples give the stress premise.
    const bool stress = stress_count * 2 >= static_cast<int>(j - i);
    std::string premise =
        (from == to ? "Verso le " + from : "Tra le " + from + " e le " + to) +
        (stress ? " lo stress è rimasto alto." : " hai fatto fatica a partire con le attività.");
    if (!answered.count(id)) {
      episodes.push_back({{"id", id},
                          {"premise", premise},
                          {"question", "Cosa stava succedendo?"},
                          {"options",
                           {{{"id", "riunioni"}, {"label", "Riunioni o chiamate"}},
                            {{"id", "scadenza"}, {"label", "Una scadenza"}},
                            {{"id", "interruzioni"}, {"label", "Tante interruzioni"}},
                            {{"id", "niente"}, {"label", "Niente di particolare"}}}},
                          {"allow_free_text", true}});
    }
    // Continues after the stretch whether or not it was answered, so each at-risk sample falls
    // into exactly one stretch.
    i = j;
  }
  return {{"date", date}, {"tz_offset", tz_offset_min}, {"episodes", std::move(episodes)}};
}

}  // namespace pemo::standin
