#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times as the hosted service writes and reads them. Pure; any thread.
namespace pemo::standin {

constexpr std::int64_t kDayMs = 86'400'000;

// "YYYY-MM-DDTHH:MM:SS" with optional fraction and a zone ("Z", "+HH:MM",
// "-HH:MM"), as Unix milliseconds; none for any other text or a date that
// does not exist.
std::optional<std::int64_t> parse_iso_time(std::string_view text);
// Unix milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string format_iso_time(std::int64_t ms);

// "YYYY-MM-DD" as days since 1970-01-01; none for other texts.
std::optional<std::int64_t> parse_day(std::string_view text);
// Days since 1970-01-01 as "YYYY-MM-DD".
std::string format_day(std::int64_t days);
// The UTC day of a time, as days since 1970-01-01.
std::int64_t day_of(std::int64_t ms);

}  // namespace pemo::standin
