#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/clock.h"

// Reading one combat-log line. Every function is pure: it keeps no state, does no
// I/O and never fails loudly; a line that does not fit gives nullopt and the caller
// skips it. Slices point into the caller's line.
//
// An event line reads: date, whitespace, time, two spaces, event name, a comma, then
// comma-separated fields, where a field in double quotes may hold commas:
//   4/22/2025 20:15:32.123  ZONE_CHANGE,2657,"Nerub-ar Palace",16
namespace quillmar::watcher {

struct ZoneChangeInfo {
  std::string zone_name;
  std::int32_t zone_id = 0;
  std::int32_t difficulty_id = 0;
  friend bool operator==(const ZoneChangeInfo&, const ZoneChangeInfo&) = default;
};

struct EncounterStartInfo {
  std::string encounter_name;
  std::int32_t encounter_id = 0;
  std::int32_t difficulty_id = 0;
  std::int32_t group_size = 0;
  std::optional<std::int32_t> instance_id;
  friend bool operator==(const EncounterStartInfo&, const EncounterStartInfo&) = default;
};

struct EncounterEndInfo {
  bool success = false;
  std::optional<std::int64_t> fight_time_ms;
  friend bool operator==(const EncounterEndInfo&, const EncounterEndInfo&) = default;
};

struct ChallengeModeStartInfo {
  std::string dungeon_name;
  std::int32_t zone_id = 0;
  std::int32_t key_level = 0;
  friend bool operator==(const ChallengeModeStartInfo&, const ChallengeModeStartInfo&) = default;
};

struct WorldMarkerPlacedInfo {
  std::int32_t marker_id = 0;
  std::string line;  // the whole line that placed the marker
  friend bool operator==(const WorldMarkerPlacedInfo&, const WorldMarkerPlacedInfo&) = default;
};

// The shape test the intake uses before anything else: at least 20 bytes once blanks
// are trimmed, a decimal digit first, and two spaces somewhere.
bool is_event_line(std::string_view line);

std::optional<std::string_view> event_name_of(std::string_view line);
std::optional<std::string_view> event_params_of(std::string_view line);

// Splits at commas outside double quotes; quotes stay in the field, fields are
// trimmed. A trailing comma gives a last empty field; an empty text gives no field.
std::vector<std::string> split_fields(std::string_view params);
// The first fields of a parameter text, split and trimmed as split_fields does, as
// slices of it: nothing is allocated (a damage line is split for every line of a key).
// Fills at most out.size() fields and answers how many it filled.
std::size_t split_field_views(std::string_view params, std::span<std::string_view> out);
// Removes every double quote at the start and at the end.
std::string_view trim_quotes(std::string_view text);
// Removes Unicode whitespace at both ends.
std::string_view trim_whitespace(std::string_view text);

// Strict integer reading: the whole text is an optional sign and one or more decimal
// digits, and the value fits T. Unsigned targets accept "+" only.
template <class T>
std::optional<T> read_integer(std::string_view text) {
  static_assert(std::is_integral_v<T>);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  // Accumulated toward the sign, so that the most negative value fits too.
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (__builtin_mul_overflow(value, T{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value)
                  : __builtin_add_overflow(value, digit, &value))) {
      return std::nullopt;
    }
  }
  return value;
}

// The first occurrence of two spaces, where the timestamp ends.
inline std::size_t find_timestamp_end(std::string_view line) {
  return line.find("  ");
}

bool is_zone_change(std::string_view line);
bool is_encounter_start(std::string_view line);
bool is_encounter_end(std::string_view line);
bool is_challenge_mode_start(std::string_view line);

// The extractors read fields by position and do not check the event name: callers
// test it first.
std::optional<ZoneChangeInfo> parse_zone_change(std::string_view line);
std::optional<EncounterStartInfo> parse_encounter_start(std::string_view line);
std::optional<EncounterEndInfo> parse_encounter_end(std::string_view line);
std::optional<ChallengeModeStartInfo> parse_challenge_mode_start(std::string_view line);
std::optional<WorldMarkerPlacedInfo> parse_world_marker_placed(std::string_view line);
// The marker id of a WORLD_MARKER_REMOVED line: its whole parameter text, trimmed.
std::optional<std::int32_t> parse_int_field(std::string_view line);

}  // namespace quillmar::watcher
