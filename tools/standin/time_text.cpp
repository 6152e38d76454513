/*
 * Converts between UTC text times and Unix counts without locale or time-zone state.
 * Fixed-position digit reading and a timegm/gmtime_r round trip validate dates, and floor_div
 * keeps times before 1970 on the right day and second. parse_iso_time builds on parse_day for its
 * date part, and the two formatters produce text in the form the parsers read.
 */
#include "standin/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace pemo::standin {

namespace {

// Reads `n` decimal digits at `pos`; none when any is not a digit.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Seconds since 1970 of a UTC calendar time; none when the date does not
// exist (the round trip through gmtime changes it).
std::optional<std::int64_t> utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  // The range check alone would let through days such as 31 in a 30-day month, so the round trip
  // below is still needed.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t t = timegm(&tm);
  std::tm back{};
  gmtime_r(&t, &back);
  // timegm normalises a date that does not exist, e.g. day 31 of month 4 comes back as day 1 of
  // month 5, so a changed day or month rejects it.
  if (back.tm_mday != day || back.tm_mon != month - 1) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds toward negative infinity where "/" truncates toward zero: floor_div(-1, 1000) is 0 - 1
  // = -1, not 0.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::optional<std::int64_t> parse_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  const auto secs = utc_seconds(*y, *m, *d, 0, 0, 0);
  if (!secs) return std::nullopt;
  // The seconds are a whole multiple of a day here, so the division is exact for days on either
  // side of 1970.
  return floor_div(*secs, 86'400);
}

std::optional<std::int64_t> parse_iso_time(std::string_view s) {
  if (s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto day = parse_day(s.substr(0, 10));
  const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!day || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // Digits weigh 100, 10 and 1 ms; from the fourth digit on scale is 0, so ".1239" gives 123 and
    // later digits are accepted but add nothing.
    std::int64_t scale = 100;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac_ms += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset_min = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // digits() bounds-checks both pairs, but the colon between them needs its own check; e.g.
    // "+05:30" gives 330 minutes.
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = (*oh * 60 + *om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00:00+02:00 gives 10:00:00 UTC.
  const std::int64_t secs = *day * 86'400 + *h * 3600 + *mi * 60 + *se - offset_min * 60;
  return secs * 1000 + frac_ms;
}

std::string format_day(std::int64_t days) {
  const std::time_t t = static_cast<std::time_t>(days * 86'400);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string format_iso_time(std::int64_t ms) {
  // Floor division keeps the millisecond field in 0..999 before 1970: -1 ms gives second -1 and
  // ".999".
  const std::int64_t secs = floor_div(ms, 1000);
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - secs * 1000));
  return buf;
}

std::int64_t day_of(std::int64_t ms) { return floor_div(ms, kDayMs); }

}  // namespace pemo::standin
