/*
 * Slices a combat-log line into its event name and parameter text, and turns the parameters of a
 * few events into typed records. Each name lookup, parameter lookup and extractor goes through
 * event_slices. Fields are split by for_each_field, which both the copying splitter and the
 * allocation-free splitter share. A required number that does not read becomes 0, and an optional
 * one becomes nullopt.
 */
#include "watcher/parser.h"

#include "watcher/text.h"

namespace quillmar::watcher {
namespace {

// The event name runs from after the first two spaces up to the next comma.
struct EventSlices {
  std::string_view name;
  std::string_view params;
};

// For "4/22/2025 20:15:32.123  ZONE_CHANGE,2657,"Nerub-ar Palace",16" the gap is at 22 and the
// name runs from 24 to the comma at 35. The params are everything after that comma. A line without
// two spaces, or without a comma after them, has no slices, so an event with no parameters gives
// nullopt.
std::optional<EventSlices> event_slices(std::string_view line) {
  const auto gap = find_timestamp_end(line);
  if (gap == std::string_view::npos)
    return std::nullopt;
  const auto name_start = gap + 2;
  const auto comma = line.find(',', name_start);
  if (comma == std::string_view::npos)
    return std::nullopt;
  return EventSlices{line.substr(name_start, comma - name_start), line.substr(comma + 1)};
}

bool event_is(std::string_view line, std::string_view name) {
  const auto slices = event_slices(line);
  return slices && slices->name == name;
}

std::optional<std::vector<std::string>> fields_of(std::string_view line) {
  const auto params = event_params_of(line);
  if (!params)
    return std::nullopt;
  return split_fields(*params);
}

// A field that is empty, non-numeric or out of range for T reads as 0, so callers cannot tell it
// from a literal 0.
template <class T>
T integer_or_zero(const std::string& field) {
  return read_integer<T>(field).value_or(0);
}

}  // namespace

bool is_event_line(std::string_view line) {
  const auto trimmed = trim_whitespace(line);
  return trimmed.size() >= 20 && trimmed.front() >= '0' && trimmed.front() <= '9' &&
         find_timestamp_end(trimmed) != std::string_view::npos;
}

std::optional<std::string_view> event_name_of(std::string_view line) {
  const auto slices = event_slices(line);
  if (!slices)
    return std::nullopt;
  return slices->name;
}

std::optional<std::string_view> event_params_of(std::string_view line) {
  const auto slices = event_slices(line);
  if (!slices)
    return std::nullopt;
  return slices->params;
}

namespace {

// Hands each comma-separated field of `params` (trimmed; commas inside double quotes
// belong to the field) to `take` until it answers false.
template <typename Take>
void for_each_field(std::string_view params, Take take) {
  if (params.empty())
    return;
  bool in_quotes = false;
  std::size_t field_start = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == ',' && !in_quotes) {
      if (!take(trim_whitespace(params.substr(field_start, i - field_start))))
        return;
      field_start = i + 1;
    }
  }
  // The last piece is handed over when it is non-empty or when the text ends in a comma. So "a,b,"
  // gives "a", "b" and "", while "a,b" gives no empty third field. A quote left open makes the
  // rest of the text one field.
  const auto last = params.substr(field_start);
  if (!last.empty() || params.back() == ',')
    take(trim_whitespace(last));
}

}  // namespace

std::vector<std::string> split_fields(std::string_view params) {
  std::vector<std::string> fields;
  for_each_field(params, [&](std::string_view field) {
    fields.emplace_back(field);
    return true;
  });
  return fields;
}

std::size_t split_field_views(std::string_view params, std::span<std::string_view> out) {
  std::size_t count = 0;
  // This early return is needed because the callback writes out[0] before it checks for room. The
  // callback answers false once out is full, so with two slots "a,b,c" fills "a" and "b" and
  // answers 2.
  if (out.empty())
    return 0;
  for_each_field(params, [&](std::string_view field) {
    out[count++] = field;
    return count < out.size();
  });
  return count;
}

std::string_view trim_quotes(std::string_view text) {
  const auto first = text.find_first_not_of('"');
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

std::string_view trim_whitespace(std::string_view text) {
  // Strips one whitespace run at a time, by whatever length whitespace_length_at reports, and
  // stops where it reports 0. The suffix loop does the same from the end.
  while (!text.empty()) {
    const auto length = whitespace_length_at(text, 0);
    if (length == 0)
      break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const auto length = whitespace_length_before(text, text.size());
    if (length == 0)
      break;
    text.remove_suffix(length);
  }
  return text;
}

bool is_zone_change(std::string_view line) {
  return event_is(line, "ZONE_CHANGE");
}
bool is_encounter_start(std::string_view line) {
  return event_is(line, "ENCOUNTER_START");
}
bool is_encounter_end(std::string_view line) {
  return event_is(line, "ENCOUNTER_END");
}
bool is_challenge_mode_start(std::string_view line) {
  return event_is(line, "CHALLENGE_MODE_START");
}

// Field 0 is the zone id, field 1 the quoted name and field 2 the difficulty. So "2657,"Nerub-ar
// Palace",16" gives 2657, Nerub-ar Palace and 16. Fewer than three fields gives nullopt.
std::optional<ZoneChangeInfo> parse_zone_change(std::string_view line) {
  const auto fields = fields_of(line);
  if (!fields || fields->size() < 3)
    return std::nullopt;
  const auto& f = *fields;
  return ZoneChangeInfo{
      .zone_name = std::string(trim_quotes(f[1])),
      .zone_id = integer_or_zero<std::int32_t>(f[0]),
      .difficulty_id = integer_or_zero<std::int32_t>(f[2]),
  };
}

std::optional<EncounterStartInfo> parse_encounter_start(std::string_view line) {
  const auto fields = fields_of(line);
  if (!fields || fields->size() < 4)
    return std::nullopt;
  const auto& f = *fields;
  return EncounterStartInfo{
      .encounter_name = std::string(trim_quotes(f[1])),
      .encounter_id = integer_or_zero<std::int32_t>(f[0]),
      .difficulty_id = integer_or_zero<std::int32_t>(f[2]),
      .group_size = integer_or_zero<std::int32_t>(f[3]),
      .instance_id = f.size() > 4 ? read_integer<std::int32_t>(f[4]) : std::nullopt,
  };
}

// The first four fields are not read. Success is exactly the text "1" in the fifth field, and the
// sixth field, when it reads, is the fight time.
std::optional<EncounterEndInfo> parse_encounter_end(std::string_view line) {
  const auto fields = fields_of(line);
  if (!fields || fields->size() < 5)
    return std::nullopt;
  const auto& f = *fields;
  return EncounterEndInfo{
      .success = f[4] == "1",
      .fight_time_ms = f.size() > 5 ? read_integer<std::int64_t>(f[5]) : std::nullopt,
  };
}

std::optional<ChallengeModeStartInfo> parse_challenge_mode_start(std::string_view line) {
  const auto fields = fields_of(line);
  if (!fields || fields->size() < 4)
    return std::nullopt;
  const auto& f = *fields;
  return ChallengeModeStartInfo{
      .dungeon_name = std::string(trim_quotes(f[0])),
      .zone_id = integer_or_zero<std::int32_t>(f[1]),
      .key_level = integer_or_zero<std::int32_t>(f[3]),
  };
}

std::optional<WorldMarkerPlacedInfo> parse_world_marker_placed(std::string_view line) {
  const auto params = event_params_of(line);
  if (!params)
    return std::nullopt;
  // Quotes are not honoured here: the marker id is the second plain piece.
  const auto first_comma = params->find(',');
  if (first_comma == std::string_view::npos)
    return std::nullopt;
  // For params "A,7,B" the piece is "7" and the id is 7. Without a second comma the piece runs to
  // the end of the text.
  auto piece = params->substr(first_comma + 1);
  piece = piece.substr(0, piece.find(','));
  const auto marker_id = read_integer<std::int32_t>(trim_whitespace(piece));
  if (!marker_id)
    return std::nullopt;
  return WorldMarkerPlacedInfo{.marker_id = *marker_id, .line = std::string(line)};
}

std::optional<std::int32_t> parse_int_field(std::string_view line) {
  const auto params = event_params_of(line);
  if (!params)
    return std::nullopt;
  // A parameter text with more than one field holds a comma, which read_integer rejects, so such a
  // line gives nullopt.
  return read_integer<std::int32_t>(trim_whitespace(*params));
}

}  // namespace quillmar::watcher
