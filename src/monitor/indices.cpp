/*
 * Computes the four indices of a sampler tick from dwell time, idle time and the switch count,
 * with tuning values read from the environment on every call. A strict decimal parser takes a
 * variable's whole text, and anything else falls back to the default. Switch pressure is the
 * saturating curve switches / (half + switches), and every index passes through clamp01. When
 * away, only the focus index is filled and the others stay 0.
 */
#include "monitor/indices.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "state/text.hpp"

namespace pemo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower_word` must already be lowercase; only ASCII A–Z in `text` are folded.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = (text[i] >= 'A' && text[i] <= 'Z') ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Parses the whole text; none when it is not a decimal float.
std::optional<double> parse_decimal(std::string_view text) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  bool negative = false;
  // The sign is taken off first, so "-inf" gives negative infinity and from_chars later sees
  // unsigned text; "-nan" still gives a plain NaN.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) return sign * kInf;
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Digits, an optional point, digits (at least one digit in all), then an
  // optional exponent. `order` is the power of ten of the first non-zero digit.
  std::size_t i = 0;
  std::size_t digits = 0;
  // Example "012.5": the '1' sets order 0, then the '1' and '2' raise it to 2, and the decrement
  // after the loop leaves 1, since 12.5 starts at 10^1. For "0.05", the '5' at place -2 sets order
  // -2.
  std::optional<long long> order;
  long long place = -1;
  for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
    if (!order && text[i] != '0') order = 0;
    if (order) ++*order;
  }
  if (order) --*order;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i, ++digits, --place) {
      if (!order && text[i] != '0') order = place;
    }
  }
  if (digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    const std::size_t start = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Digits past about 10^9 are dropped, so the value stays within long long while remaining
      // far out of a double's range.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: overflow to infinity, underflow to zero.
    value = (order && *order + exponent > 0) ? kInf : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // The sign is put back here, so "-0" gives -0.0.
  return sign * value;
}

// x below 0 gives 0, above 1 gives 1, not a number gives 0.
double clamp01(double x) {
  if (std::isnan(x) || x <= 0) return 0.0;
  return x > 1 ? 1.0 : x;
}

// A tuning value that must be at least 1 (NaN counts as below).
double at_least_one(double x) { return (std::isnan(x) || x < 1) ? 1.0 : x; }

double switch_pressure(double switches, const Environment& env) {
  // With the default of 120, 120 switches give 0.5 and 0 switches give 0.
  const double half = at_least_one(env_tuning_value(env, kSwitchPressureHalf, 120));
  return switches / (half + switches);
}

}  // namespace

double env_tuning_value(const Environment& env, const std::string& name, double fallback) {
  const std::optional<std::string> text = env.get(name);
  if (!text) return fallback;
  // Only ASCII parses, so text that is not valid UTF-8 falls back too.
  return parse_decimal(*text).value_or(fallback);
}

Indices compute_indices(std::uint64_t dwell_ms, std::uint64_t idle_ms, std::uint32_t switches,
                        const Environment& env) {
  const auto d = static_cast<double>(dwell_ms);
  const auto i = static_cast<double>(idle_ms);
  const auto s = static_cast<double>(switches);
  Indices out;

  const double focus_ref = env_tuning_value(env, kFocusDwellRefMs, 120000);
  // With dwell 60,000, switches 0 and idle 0, this is 0.5 * 1 - 0 = 0.5, and the stress index then
  // becomes 0.3 * 0.5 = 0.15.
  out.focus_index =
      clamp01(clamp01(d / focus_ref) * (1 - switch_pressure(s, env)) - 0.5 * clamp01(i / 600000));
  const double pressure = switch_pressure(s, env);

  // The early return leaves stress, exec paralysis and foraging at 0.
  out.away = idle_ms >= kAwayMs;
  if (out.away) return out;

  out.stress_index = clamp01(0.3 * (1 - out.focus_index) + 0.7 * pressure);
  // Only a pause counts. With idle 450,000, 0 switches and ref 10: (1 - 0) * 0.5 = 0.5.
  if (idle_ms > kShortPauseMs) {
    const double exec_ref = env_tuning_value(env, kExecSwitchRef, 10);
    out.exec_paralysis_index = clamp01((1 - clamp01(s / exec_ref)) * clamp01(i / 900000));
  }
  const double foraging_ref = at_least_one(env_tuning_value(env, kForagingDwellRefMs, 30000));
  // With dwell 15,000, ref 30,000 and 120 switches at half 120, this is 0.5 * 0.5 = 0.25.
  out.dopamine_foraging_index = clamp01(switch_pressure(s, env) * clamp01(1 - d / foraging_ref));
  return out;
}

std::string indices_to_json(const Indices& indices) {
  std::string out = "{\"focus_index\":" + json_float_text(indices.focus_index);
  out += ",\"stress_index\":" + json_float_text(indices.stress_index);
  out += ",\"exec_paralysis_index\":" + json_float_text(indices.exec_paralysis_index);
  out += ",\"dopamine_foraging_index\":" + json_float_text(indices.dopamine_foraging_index);
  out += indices.away ? ",\"away\":true}" : ",\"away\":false}";
  return out;
}

}  // namespace pemo
