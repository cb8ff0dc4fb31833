/*
 * Converts between days since 1970-01-01 and proleptic Gregorian dates, and writes millisecond UTC
 * times as compact text. The conversions count years from March in 400-year eras of 146097 days.
 * Floor division keeps times before 1970 on the right day.
 */
#include "watcher/calendar.h"

#include <cstdio>

namespace quillmar::watcher {
namespace {

// Floor division, so that times before 1970 land on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so the quotient drops by one when a remainder is left and
  // the signs differ. floor_div(-1, 86400000): q = 0, remainder -1, so -1, which is 1969-12-31.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 has 0 days.
  if (month < 1 || month > 12)
    return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Eras of 400 years repeat exactly; the year is counted from March so that the leap
// day comes last.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Shifting January and February into the previous year puts the leap day last. For 1970-01-01: y
  // = 1969, era 4, year_of_era 369, day_of_year 306, day_of_era 135080, and 4*146097 + 135080 -
  // 719468 = 0.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t month_from_march = month > 2 ? month - 3 : month + 9;
  // (153*m+2)/5 gives the days before month m of the March-based year: 0 for March, 31 for April,
  // 61 for May.
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  // 719468 moves day 0 to 0000-03-01. The divisions by 1460, 36524 and 146096 take out the leap
  // days before the year divides by 365. For day 0: year_of_era 369, day_of_year 306, mp 10, which
  // gives 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

CivilDate utc_date(std::int64_t utc_ms) {
  return civil_from_days(floor_div(utc_ms, kMillisPerDay));
}

std::string format_utc_compact(std::int64_t utc_ms, bool with_millis) {
  // in_day always lies in 0 to 86399999, so -1 ms prints as 19691231_235959, with 999 as its
  // milliseconds.
  const std::int64_t days = floor_div(utc_ms, kMillisPerDay);
  const std::int64_t in_day = utc_ms - days * kMillisPerDay;
  const CivilDate date = civil_from_days(days);
  const auto seconds = in_day / 1000;
  char text[64];
  int n = std::snprintf(
      text, sizeof text, "%04lld%02u%02u_%02lld%02lld%02lld", static_cast<long long>(date.year),
      date.month, date.day, static_cast<long long>(seconds / 3600),
      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  // The milliseconds are written over the terminator after the n bytes already written. A negative
  // n skips them.
  if (with_millis && n > 0) {
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%03lld",
                  static_cast<long long>(in_day % 1000));
  }
  return text;
}

}  // namespace quillmar::watcher
