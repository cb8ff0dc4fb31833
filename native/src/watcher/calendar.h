#pragma once

#include <cstdint>
#include <string>

namespace quillmar::watcher {

// Dates of the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

inline constexpr std::int64_t kMillisPerDay = 86'400'000;

bool is_leap_year(std::int64_t year);
unsigned days_in_month(std::int64_t year, unsigned month);
// Days from 1970-01-01 to the date; negative before it. The date must be valid.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(std::int64_t days);
// The UTC date of a time in milliseconds since 1970 (negative before it).
CivilDate utc_date(std::int64_t utc_ms);

// A UTC time in milliseconds since 1970 written as "%Y%m%d_%H%M%S", with the three
// millisecond digits appended when `with_millis` is set.
std::string format_utc_compact(std::int64_t utc_ms, bool with_millis);

}  // namespace quillmar::watcher
