/*
 * Parses an RFC 3339 date-time by moving one cursor through the text with two helpers: digits
 * reads a fixed-width number and expect consumes one literal character, and each advances the
 * cursor only on success. The shape is checked in order (date, separator, time, optional fraction,
 * zone), and the text must then be used up. Ranges are checked only after that, and std::chrono
 * turns the date into days since the Unix epoch.
 */
#include "support/rfc3339.h"

#include <chrono>

namespace quillmar::support {
namespace {

// Reads exactly `count` digits at `pos`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // Short text fails here instead of reading past its end, so "2025-1" fails at the month.
  if (pos + count > text.size())
    return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted)
    return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_unix_seconds(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-'))
    return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-'))
    return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || pos >= text.size())
    return std::nullopt;
  const char separator = text[pos++];
  if (separator != 'T' && separator != 't' && separator != ' ')
    return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':'))
    return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':'))
    return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second)
    return std::nullopt;
  // The fraction is skipped digit by digit and then dropped; a dot with no digit after it fails.
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
      ++pos;
    if (pos == first)
      return std::nullopt;
  }
  // The zone is required, so text that ends after the seconds or the fraction fails.
  if (pos >= text.size())
    return std::nullopt;
  int offset_seconds = 0;
  const char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    const auto offset_hour = digits(text, pos, 2);
    if (!offset_hour || !expect(text, pos, ':'))
      return std::nullopt;
    const auto offset_minute = digits(text, pos, 2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59)
      return std::nullopt;
    // Example: "+01:30" gives 5400 and "-01:30" gives -5400; subtracting this below turns local
    // time into UTC.
    offset_seconds = (*offset_hour * 3600 + *offset_minute * 60) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  if (pos != text.size())
    return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok rejects impossible days such as February 30, or the 29th in a non-leap year; a :60
  // second passes whatever the hour and minute are.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const int whole_second = *second == 60 ? 59 : *second;
  // Example: "1970-01-02T01:00:00+01:00" gives days 1, so 86400 + 3600 - 3600 = 86400.
  return days * 86400 + *hour * 3600 + *minute * 60 + whole_second - offset_seconds;
}

}  // namespace quillmar::support
