/*
 * Parses the timestamp at the head of a combat-log line into milliseconds since 1970, reading the
 * wall time as UTC. find_timestamp_end marks where the timestamp ends. The text before it is split
 * at whitespace into a date and a time. The date is split at '/' into month, day and an optional
 * year, and the time at ':' into hour, minute and seconds, whose zone suffix is dropped before
 * they are split at '.'. Each field read must be an integer in range, and days_from_civil and the
 * milliseconds within the day are then combined with overflow checks.
 */
#include "watcher/timestamp.h"

#include <array>

#include "watcher/calendar.h"
#include "watcher/parser.h"
#include "watcher/text.h"

namespace quillmar::watcher {
namespace {

// Splits at runs of whitespace, dropping empty pieces. Gives the number of pieces
// found, counting at most N + 1 so that the caller can tell "too many".
template <std::size_t N>
std::size_t split_whitespace(std::string_view text, std::array<std::string_view, N>& pieces) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t space = whitespace_length_at(text, i);
    if (space > 0) {
      i += space;
      continue;
    }
    const std::size_t start = i;
    // The piece runs to the next whitespace character, which the outer loop then skips, so every
    // piece is a maximal run of non-whitespace bytes.
    while (i < text.size() && (space = whitespace_length_at(text, i)) == 0)
      ++i;
    if (count < N)
      pieces[count] = text.substr(start, i - start);
    // Counting stops at N + 1: for N = 2, "a b c" returns 3 with pieces holding "a" and "b", which
    // the caller's != 2 test rejects.
    if (++count > N)
      return count;
  }
  return count;
}

// Splits at every `separator`, keeping empty pieces; counts at most N + 1 pieces.
template <std::size_t N>
std::size_t split_at(std::string_view text, char separator,
                     std::array<std::string_view, N>& pieces) {
  std::size_t count = 0;
  std::size_t start = 0;
  // The position one past the end acts as a final separator, so the last piece is always emitted:
  // "" gives one empty piece, and "1/2/" gives three with the third empty.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != separator)
      continue;
    if (count < N)
      pieces[count] = text.substr(start, i - start);
    if (++count > N)
      return count;
    start = i + 1;
  }
  return count;
}

// The time-zone suffix ("-4", "+2") is dropped; a sign in first place is kept, so
// that the seconds then fail to read.
std::string_view drop_zone_suffix(std::string_view seconds) {
  // Example: "07.123-4" becomes "07.123", while a lone "-5" stays as it is because its sign sits
  // at position 0.
  if (const auto minus = seconds.rfind('-'); minus != std::string_view::npos && minus > 0)
    return seconds.substr(0, minus);
  if (const auto plus = seconds.rfind('+'); plus != std::string_view::npos && plus > 0)
    return seconds.substr(0, plus);
  return seconds;
}

// Fraction digits to milliseconds: "5" is 500, "05" is 50, "123" is 123; of a longer
// fraction the first three digits count.
std::optional<std::int64_t> fraction_millis(std::string_view fraction) {
  if (!fraction.empty() && fraction.front() == '+')
    fraction.remove_prefix(1);
  // A bare dot, as in "11.", fails rather than counting as zero milliseconds.
  if (fraction.empty())
    return std::nullopt;
  for (const char c : fraction) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  std::int64_t millis = 0;
  // Digits past the third are checked by the loop above but never read here, so "5382" gives 538.
  for (std::size_t i = 0; i < 3; ++i)
    millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  return millis;
}

}  // namespace

std::optional<std::int64_t> parse_log_timestamp(std::string_view line,
                                                const support::Clock& clock) {
  // Only the text before the offset that find_timestamp_end returns is read; npos means the line
  // has no timestamp.
  const auto gap = find_timestamp_end(line);
  if (gap == std::string_view::npos)
    return std::nullopt;

  std::array<std::string_view, 2> date_time;
  // There must be exactly a date and a time; a lone piece or a third piece fails.
  if (split_whitespace(line.substr(0, gap), date_time) != 2)
    return std::nullopt;

  std::array<std::string_view, 3> date;
  std::array<std::string_view, 3> time;
  // The piece count picks the year below; a date with four or more pieces counts 4 and falls to
  // the failing branch.
  const std::size_t date_pieces = split_at(date_time[0], '/', date);
  if (split_at(date_time[1], ':', time) != 3)
    return std::nullopt;

  const auto month = read_integer<std::uint32_t>(date[0]);
  const auto day = read_integer<std::uint32_t>(date[1]);
  std::optional<std::int64_t> year;
  if (date_pieces == 3) {
    year = read_integer<std::int32_t>(date[2]);
  } else if (date_pieces == 2) {
    // The current UTC year of the clock is used, so a December line read in January gets the new
    // year.
    year = utc_date(clock.now_utc_ms()).year;
  } else {
    return std::nullopt;
  }
  if (!month || !day || !year)
    return std::nullopt;

  const auto hour = read_integer<std::uint32_t>(time[0]);
  const auto minute = read_integer<std::uint32_t>(time[1]);
  if (!hour || !minute)
    return std::nullopt;

  std::array<std::string_view, 2> second_parts;
  // The count is 1 without a '.', 2 with one, and 3 past a second one; then only the first two
  // pieces are read, so "11.5.7" gives 11 s and 500 ms.
  const std::size_t second_pieces = split_at(drop_zone_suffix(time[2]), '.', second_parts);
  const auto second = read_integer<std::uint32_t>(second_parts[0]);
  if (!second)
    return std::nullopt;
  // Whole seconds without a fraction mean 0 ms; as an optional, a bad fraction fails through the
  // same test.
  std::optional<std::int64_t> millis = 0;
  if (second_pieces > 1)
    millis = fraction_millis(second_parts[1]);
  if (!millis)
    return std::nullopt;

  // Ranges are checked only after every field has been read; the upper bound for the day comes
  // from days_in_month for this year and month.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }

  const std::int64_t days = days_from_civil(*year, *month, *day);
  // Example: 13:05:07.250 gives (13*3600 + 5*60 + 7) * 1000 + 250 = 47107250 ms.
  const std::int64_t in_day = ((*hour * 3600LL + *minute * 60LL + *second) * 1000) + *millis;
  std::int64_t result;
  // A year far from 1970 can overflow days * kMillisPerDay; either overflow returns nullopt
  // instead of a wrapped value.
  if (__builtin_mul_overflow(days, kMillisPerDay, &result) ||
      __builtin_add_overflow(result, in_day, &result)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace quillmar::watcher
