/*
 * Table-tests parse_log_timestamp, which reads the date and time at the start of a combat-log line
 * as UTC milliseconds, and yields nullopt when the text is not a valid timestamp. The cases fix
 * the format: month/day with an optional year, a fraction of which at most three digits count, a
 * trailing UTC offset that is accepted but does not shift the result, calendar checks, and two
 * spaces before the event. A yearless date takes its year from the clock, which the last test
 * moves across a year boundary.
 */
#include "watcher/timestamp.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/clock.h"
#include "watcher/parser.h"

namespace quillmar::watcher {
namespace {

// 2025-06-01 12:00:00 UTC: dates without a year read as 2025.
constexpr std::int64_t kJune2025 = 1'748'779'200'000;
// 2025-04-22 20:15:32 UTC.
constexpr std::int64_t kApril22 = 1'745'352'932'000;

// One table row. The name becomes the test's suffix, line is the whole log line, and expected is
// the parse result, where nullopt means the line is refused.
struct TimestampCase {
  const char* name;
  std::string line;
  std::optional<std::int64_t> expected;
};

// GoogleTest uses this to print a parameter, so failures show the log line rather than raw bytes.
void PrintTo(const TimestampCase& c, std::ostream* os) {
  *os << c.line;
}

class TimestampTest : public ::testing::TestWithParam<TimestampCase> {};

// The clock is set in June 2025, so every yearless case in the table reads as 2025.
TEST_P(TimestampTest, ReadsTheLinesTime) {
  support::ManualClock clock(kJune2025);
  EXPECT_EQ(parse_log_timestamp(GetParam().line, clock), GetParam().expected) << GetParam().line;
}

// The event text always begins with two spaces, which is what ends the timestamp. The
// one_space_before_event case shows that a single space is not enough.
const std::string kEvent = "  SPELL_DAMAGE,Player-1,\"A\",0x0";

// The offset cases all give kApril22 + 123, so "-4", "+2" and "-10" are parsed past but not
// applied. A fraction is padded or cut to milliseconds: ".5" → 500, ".05" → 50, ".12+2" → 120,
// ".9999" → 999. The timestamp must split into exactly a date and a time, with tabs and no-break
// spaces also counting as gaps. Year 2147483647 still fits in an i32, but at roughly 3.15e10 ms
// per year its milliseconds exceed the i64 range, so that case is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, TimestampTest,
    ::testing::Values(
        // The two real formats: month/day with milliseconds, and the newer form with a
        // year and the writer's UTC offset after the milliseconds.
        TimestampCase{"with_year", "4/22/2025 20:15:32.123" + kEvent, kApril22 + 123},
        TimestampCase{"negative_offset", "4/22/2025 20:15:32.123-4" + kEvent, kApril22 + 123},
        TimestampCase{"positive_offset", "4/22/2025 20:15:32.123+2" + kEvent, kApril22 + 123},
        TimestampCase{"two_digit_offset", "4/22/2025 20:15:32.123-10" + kEvent, kApril22 + 123},
        TimestampCase{"offset_digit_after_millis", "6/11/2026 22:21:11.5382" + kEvent,
                      1'781'216'471'538},
        TimestampCase{"zero_offset_digit", "5/16/2026 21:23:17.4690" + kEvent, 1'778'966'597'469},
        TimestampCase{"negative_offset_after_millis", "4/22/2025 20:15:32.780-4" + kEvent,
                      kApril22 + 780},
        TimestampCase{"no_year_takes_clock_year", "4/22 20:15:32.5" + kEvent, kApril22 + 500},
        TimestampCase{"no_fraction", "4/22 20:15:32" + kEvent, kApril22},
        // Fractions of one to four digits.
        TimestampCase{"fraction_1", "4/22/2025 20:15:32.5" + kEvent, kApril22 + 500},
        TimestampCase{"fraction_2", "4/22/2025 20:15:32.05" + kEvent, kApril22 + 50},
        TimestampCase{"fraction_3", "4/22/2025 20:15:32.005" + kEvent, kApril22 + 5},
        TimestampCase{"fraction_4", "4/22/2025 20:15:32.9999" + kEvent, kApril22 + 999},
        TimestampCase{"fraction_long", "4/22/2025 20:15:32.12345678901234" + kEvent,
                      kApril22 + 123},
        TimestampCase{"further_pieces_ignored", "4/22/2025 20:15:32.123.456" + kEvent,
                      kApril22 + 123},
        TimestampCase{"fraction_with_offset_2", "4/22/2025 20:15:32.12+2" + kEvent, kApril22 + 120},
        TimestampCase{"empty_fraction", "4/22/2025 20:15:32." + kEvent, std::nullopt},
        TimestampCase{"letter_in_fraction", "4/22/2025 20:15:32.1a" + kEvent, std::nullopt},
        // Calendar and clock validity.
        TimestampCase{"february_30", "2/30/2025 10:00:00" + kEvent, std::nullopt},
        TimestampCase{"month_13", "13/1/2025 10:00:00" + kEvent, std::nullopt},
        TimestampCase{"month_0", "0/1/2025 10:00:00" + kEvent, std::nullopt},
        TimestampCase{"day_0", "1/0/2025 10:00:00" + kEvent, std::nullopt},
        TimestampCase{"april_31", "4/31/2025 10:00:00" + kEvent, std::nullopt},
        TimestampCase{"hour_24", "4/22/2025 24:00:00" + kEvent, std::nullopt},
        TimestampCase{"minute_60", "4/22/2025 10:60:00" + kEvent, std::nullopt},
        TimestampCase{"second_60", "4/22/2025 10:00:60" + kEvent, std::nullopt},
        TimestampCase{"leap_day_2024", "2/29/2024 00:00:00" + kEvent, 1'709'164'800'000},
        TimestampCase{"leap_day_2000", "2/29/2000 12:00:00" + kEvent, 951'825'600'000},
        TimestampCase{"no_leap_day_2025", "2/29/2025 00:00:00" + kEvent, std::nullopt},
        TimestampCase{"no_leap_day_1900", "2/29/1900 00:00:00" + kEvent, std::nullopt},
        TimestampCase{"before_1970", "12/31/1969 23:59:59.999" + kEvent, -1},
        TimestampCase{"year_1", "1/1/1 00:00:00" + kEvent, -62'135'596'800'000},
        // Shape of the timestamp text.
        TimestampCase{"one_space_before_event", "4/22/2025 20:15:32.123 SPELL_DAMAGE,x,y",
                      std::nullopt},
        TimestampCase{"tab_between_date_and_time", "4/22/2025\t20:15:32" + kEvent, kApril22},
        TimestampCase{"no_break_space_between", "4/22/2025\u00A020:15:32" + kEvent, kApril22},
        TimestampCase{"leading_blank", " 4/22/2025 20:15:32" + kEvent, kApril22},
        TimestampCase{"three_pieces", "4/22/2025 20:15:32 x" + kEvent, std::nullopt},
        TimestampCase{"time_alone", "20:15:32" + kEvent, std::nullopt},
        TimestampCase{"four_date_pieces", "4/22/2025/1 20:15:32" + kEvent, std::nullopt},
        TimestampCase{"one_date_piece", "4 20:15:32" + kEvent, std::nullopt},
        TimestampCase{"two_time_pieces", "4/22/2025 20:15" + kEvent, std::nullopt},
        TimestampCase{"four_time_pieces", "4/22/2025 20:15:32:1" + kEvent, std::nullopt},
        TimestampCase{"plus_sign_accepted", "+4/22/2025 20:15:32" + kEvent, kApril22},
        TimestampCase{"minus_month_refused", "-4/22/2025 20:15:32" + kEvent, std::nullopt},
        TimestampCase{"leading_sign_on_seconds", "4/22/2025 20:15:-32" + kEvent, std::nullopt},
        TimestampCase{"year_overflows_i32", "1/1/2147483648 00:00:00" + kEvent, std::nullopt},
        TimestampCase{"millis_overflow_i64", "1/1/2147483647 00:00:00" + kEvent, std::nullopt},
        TimestampCase{"no_gap_at_all", "4/22/2025 20:15:32.123", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The year of a date written without one is taken from the clock's UTC time at the moment of
// parsing.
TEST(TimestampClockTest, YearlessDatesTakeTheCurrentUtcYear) {
  // 2024-12-31 23:59:59.999 UTC: still a leap year.
  support::ManualClock clock(1'735'689'599'999);
  // With the clock one millisecond before 2025, 2/29 resolves in 2024 and exists.
  EXPECT_EQ(parse_log_timestamp("2/29 00:00:00" + kEvent, clock), 1'709'164'800'000);
  // One millisecond later the year is 2025, which has no 29 February.
  clock.set_utc_ms(1'735'689'600'000);
  EXPECT_EQ(parse_log_timestamp("2/29 00:00:00" + kEvent, clock), std::nullopt);
  // The same clock still gives yearless dates the year 2025, so the refusal above was of 29
  // February, not of the format.
  EXPECT_EQ(parse_log_timestamp("2/28 18:55:37.351" + kEvent, clock), 1'740'768'937'351);
}

}  // namespace
}  // namespace quillmar::watcher
