/*
 * Table-driven tests for the combat-log line parser. The tests cover field splitting, both as
 * copies and as string_view slices into the input, quote trimming, strict integer reading, and the
 * check for the timestamp-and-gap line shape. They also cover slicing the event name and
 * parameters, exact event-name tests, and the extractors that turn one line into ZoneChange,
 * EncounterStart, EncounterEnd, ChallengeModeStart and world-marker records. Each extractor
 * returns nullopt when required fields are missing, but some fields that fail to parse read as 0
 * or an empty optional instead.
 */
#include "watcher/parser.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillmar::watcher {
namespace {

using Fields = std::vector<std::string>;

// One row is a parameter string and the fields split_fields must return for it; both split tests
// share the table so views and copies are checked against the same expectations.
struct SplitCase {
  std::string params;
  Fields expected;
};

// An empty string splits into no fields, but a lone space gives one empty field and a lone comma
// gives two. Fields are trimmed, and quoted commas stay inside the field along with the quotes
// themselves.
const SplitCase kSplitCases[] = {
    {"", {}},
    {",", {"", ""}},
    {"a,b,", {"a", "b", ""}},
    {"a,\"b,c\",d", {"a", "\"b,c\"", "d"}},
    {" a , b ", {"a", "b"}},
    {"a,,b", {"a", "", "b"}},
    {"a", {"a"}},
    {" ", {""}},
    // An unclosed quote keeps every later comma inside the field.
    {"\"a,b,c", {"\"a,b,c"}},
    {"\"x\"\"y\",z", {"\"x\"\"y\"", "z"}},
    {"2657,\"Nerub-ar Palace, Upper\",16", {"2657", "\"Nerub-ar Palace, Upper\"", "16"}},
    // Unicode whitespace is trimmed; the names' own characters stay.
    {"\u00A0\"Ky\u00E4 Vale\"\u3000,1", {"\"Ky\u00E4 Vale\"", "1"}},
};

TEST(SplitFieldsTest, Table) {
  for (const auto& c : kSplitCases)
    EXPECT_EQ(split_fields(c.params), c.expected) << c.params;
}

// The slices of the first fields are those split_fields gives, however many are asked.
TEST(SplitFieldsTest, ViewsOfTheFirstFieldsMatchTheCopies) {
  for (const auto& c : kSplitCases) {
    // Asking for one more field than exist checks the count is capped. Each slot starts as "unset"
    // so any write past the returned count is seen; for "a,b," asking 4 gives 3, and out[3] stays
    // "unset".
    for (std::size_t wanted = 0; wanted <= c.expected.size() + 1; ++wanted) {
      std::vector<std::string_view> out(wanted, "unset");
      const std::size_t got = split_field_views(c.params, out);
      const std::size_t expected = std::min(wanted, c.expected.size());
      ASSERT_EQ(got, expected) << c.params << " asking " << wanted;
      for (std::size_t i = 0; i < got; ++i)
        EXPECT_EQ(out[i], c.expected[i]) << c.params << " field " << i;
      for (std::size_t i = got; i < wanted; ++i)
        EXPECT_EQ(out[i], "unset") << "written past the fields: " << c.params;
    }
  }
}

TEST(TrimQuotesTest, Table) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\"\"x\"\"", "x"},     {"\"", ""},   {"\"\"", ""}, {"x", "x"},
      {"\"a\"b\"", "a\"b"},   {"\"x", "x"}, {"x\"", "x"}, {"", ""},
      {" \"x\" ", " \"x\" "},  // only quotes are removed
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_quotes(c.text), c.expected) << c.text;
}

// read_integer accepts one optional sign and decimal digits only, with no blanks, no radix prefix
// and no exponent, and it returns nullopt outside the type's range.
TEST(ReadIntegerTest, SignedTable) {
  const struct {
    std::string text;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\u0661", std::nullopt},  // an Arabic-Indic digit is not a decimal digit here
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_integer<std::int32_t>(c.text), c.expected) << c.text;
}

// Unsigned types take a leading plus but no minus, even for "-0". The 64-bit rows check the same
// overflow edge as the 32-bit table.
TEST(ReadIntegerTest, UnsignedAcceptsPlusOnly) {
  EXPECT_EQ(read_integer<std::uint32_t>("+5"), 5u);
  EXPECT_EQ(read_integer<std::uint32_t>("-5"), std::nullopt);
  EXPECT_EQ(read_integer<std::uint32_t>("-0"), std::nullopt);
  EXPECT_EQ(read_integer<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(read_integer<std::uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(read_integer<std::int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(read_integer<std::int64_t>("9223372036854775808"), std::nullopt);
}

// As these rows show, a line counts as an event line when its trimmed form is at least 20 bytes
// and a two-space gap ends the timestamp, which must begin with a digit. No comma is needed.
TEST(EventLineTest, ShapeTable) {
  const struct {
    std::string line;
    bool expected;
  } cases[] = {
      {"4/22 20:15:32.123  SPELL_DAMAGE,x", true},
      {"  4/22 20:15:32.123  X,1  ", true},
      {"4/22 20:15:32.12  X,", true},        // 20 bytes
      {"4/22 20:15:32.123  X", true},        // no comma: still an event line
      {"4/22 20:15:32.1  X,", false},        // 19 bytes
      {"   4/22 20:15:32.1  X,   ", false},  // 19 bytes once trimmed
      {"A/22 20:15:32.123  SPELL_DAMAGE,x", false},
      {"4/22 20:15:32.123 SPELL_DAMAGE,x,y", false},
      {"4/22 20:15:32.123 SPELL_DAMAGE,x,y  ", false},  // the gap only in trailing blanks
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_event_line(c.line), c.expected) << "[" << c.line << "]";
}

TEST(EventSlicesTest, NameAndParameters) {
  // The name starts at byte 19: the 17-byte timestamp "4/22 20:15:32.123" plus the two-space gap.
  // It runs to the first comma, and the parameters are everything after that comma.
  const std::string line = "4/22 20:15:32.123  SPELL_DAMAGE,Player-1,\"A, B\",0x0";
  EXPECT_EQ(event_name_of(line), "SPELL_DAMAGE");
  EXPECT_EQ(event_params_of(line), "Player-1,\"A, B\",0x0");
  // The slices point into the line.
  EXPECT_EQ(event_name_of(line)->data(), line.data() + 19);

  EXPECT_EQ(event_name_of("4/22 20:15:32.123  ,a"), "");
  EXPECT_EQ(event_params_of("4/22 20:15:32.123  X,"), "");
  // Without a comma after the name, neither slice exists, though is_event_line still accepts the
  // line.
  EXPECT_EQ(event_name_of("4/22 20:15:32.123  X"), std::nullopt);
  EXPECT_EQ(event_params_of("4/22 20:15:32.123  X"), std::nullopt);
  // One space between timestamp and name: no name, no parameters.
  EXPECT_EQ(event_name_of("4/22/2025 20:15:32.123 ZONE_CHANGE,1,\"A\",16"), std::nullopt);
  EXPECT_EQ(event_params_of("4/22/2025 20:15:32.123 ZONE_CHANGE,1,\"A\",16"), std::nullopt);
  // The first gap ends the timestamp, even when a comma comes before it.
  EXPECT_EQ(event_name_of("4/22, 20:15  X,1"), "X");
}

// The name must equal the event exactly, case included. A start line without a comma fails because
// no name can be sliced from it.
TEST(EventTestsTest, CompareTheWholeName) {
  const std::string prefix = "4/22 20:15:32.123  ";
  EXPECT_TRUE(is_zone_change(prefix + "ZONE_CHANGE,1,\"A\",0"));
  EXPECT_TRUE(is_encounter_start(prefix + "ENCOUNTER_START,1,\"A\",16,20,2657"));
  EXPECT_TRUE(is_encounter_end(prefix + "ENCOUNTER_END,1,\"A\",16,20,1,300000"));
  EXPECT_TRUE(is_challenge_mode_start(prefix + "CHALLENGE_MODE_START,\"A\",1,2,3,[1]"));
  EXPECT_FALSE(is_zone_change(prefix + "ZONE_CHANGED,1"));
  EXPECT_FALSE(is_encounter_start(prefix + "ENCOUNTER_END,1"));
  EXPECT_FALSE(is_encounter_end(prefix + "encounter_end,1"));
  EXPECT_FALSE(is_challenge_mode_start(prefix + "CHALLENGE_MODE_START"));
  EXPECT_FALSE(is_zone_change("4/22 20:15:32.123 ZONE_CHANGE,1,\"A\",0"));
}

// The zone name keeps its inner comma and loses its quotes. Three parameters are needed, and fewer
// give nullopt.
TEST(ExtractorTest, ZoneChange) {
  const std::string line = "4/22/2025 20:15:32.123-4  ZONE_CHANGE,2657,\"Palace, Upper\",16";
  EXPECT_EQ(parse_zone_change(line),
            (ZoneChangeInfo{.zone_name = "Palace, Upper", .zone_id = 2657, .difficulty_id = 16}));
  // Fields that are not integers read as 0; the record still comes back.
  EXPECT_EQ(parse_zone_change("4/22 20:15:32.123  ZONE_CHANGE,abc,\"Ardenweald\",x"),
            (ZoneChangeInfo{.zone_name = "Ardenweald", .zone_id = 0, .difficulty_id = 0}));
  EXPECT_EQ(parse_zone_change("4/22 20:15:32.123  ZONE_CHANGE,2657,\"A\""), std::nullopt);
  EXPECT_EQ(parse_zone_change("4/22 20:15:32.123  ZONE_CHANGE"), std::nullopt);
}

// Four fields are required; the fifth becomes instance_id only when it reads as an integer.
TEST(ExtractorTest, EncounterStart) {
  const std::string prefix = "3/2 20:31:24.514  ENCOUNTER_START,";
  EXPECT_EQ(parse_encounter_start(prefix + "2051,\"Kil'jaeden, the Deceiver\",15,20,1676"),
            (EncounterStartInfo{.encounter_name = "Kil'jaeden, the Deceiver",
                                .encounter_id = 2051,
                                .difficulty_id = 15,
                                .group_size = 20,
                                .instance_id = 1676}));
  // Four fields: no instance id; a fifth that is not an integer: none either.
  EXPECT_EQ(parse_encounter_start(prefix + "1832,\"Amalgam of Souls\",8,5"),
            (EncounterStartInfo{.encounter_name = "Amalgam of Souls",
                                .encounter_id = 1832,
                                .difficulty_id = 8,
                                .group_size = 5}));
  EXPECT_EQ(parse_encounter_start(prefix + "1832,\"A\",8,5,x")->instance_id, std::nullopt);
  EXPECT_EQ(parse_encounter_start(prefix + "1832,\"A\",8"), std::nullopt);
}

// The fifth parameter must be exactly "1" after trimming to count as a kill, so "01" is a wipe.
// The sixth becomes fight_time_ms when it reads as an integer.
TEST(ExtractorTest, EncounterEnd) {
  const std::string prefix = "3/2 20:36:47.127  ENCOUNTER_END,2051,\"Kil'jaeden, the Deceiver\",";
  EXPECT_EQ(parse_encounter_end(prefix + "15,20,1,322612"),
            (EncounterEndInfo{.success = true, .fight_time_ms = 322612}));
  EXPECT_EQ(parse_encounter_end(prefix + "15,20,0"),
            (EncounterEndInfo{.success = false, .fight_time_ms = std::nullopt}));
  // Fields are trimmed, so "1 " is a kill; "01" is not.
  EXPECT_TRUE(parse_encounter_end(prefix + "15,20,1 ,5")->success);
  EXPECT_FALSE(parse_encounter_end(prefix + "15,20,01,5")->success);
  EXPECT_EQ(parse_encounter_end(prefix + "15,20,1,abc")->fight_time_ms, std::nullopt);
  EXPECT_EQ(parse_encounter_end(prefix + "15,20"), std::nullopt);
}

// The dungeon name, zone id and the fourth field as key level make up the record; the third field
// is read past. A date with a year and a four-digit fraction is accepted.
TEST(ExtractorTest, ChallengeModeStart) {
  EXPECT_EQ(parse_challenge_mode_start("2/28 18:55:37.428  CHALLENGE_MODE_START,"
                                       "\"Black Rook Hold\",1501,199,10,[6,3,9]"),
            (ChallengeModeStartInfo{
                .dungeon_name = "Black Rook Hold", .zone_id = 1501, .key_level = 10}));
  EXPECT_EQ(parse_challenge_mode_start("6/11/2026 22:21:11.5382  CHALLENGE_MODE_START,"
                                       "\"Ara-Kara, City of Echoes\",2660,503,12,[10,9,147]"),
            (ChallengeModeStartInfo{
                .dungeon_name = "Ara-Kara, City of Echoes", .zone_id = 2660, .key_level = 12}));
  EXPECT_EQ(parse_challenge_mode_start("2/28 18:55:37.428  CHALLENGE_MODE_START,\"A\",1,2"),
            std::nullopt);
}

// The marker id is the second parameter, trimmed, and the whole line is kept in the record. Fewer
// than two parameters, or a non-integer id, gives nullopt.
TEST(ExtractorTest, WorldMarkers) {
  const std::string placed = "4/22 20:15:32.123  WORLD_MARKER_PLACED,2552,6,100.0,200.0";
  EXPECT_EQ(parse_world_marker_placed(placed),
            (WorldMarkerPlacedInfo{.marker_id = 6, .line = placed}));
  EXPECT_EQ(parse_world_marker_placed("4/22 20:15:32.123  WORLD_MARKER_PLACED,2552, 3 "),
            (WorldMarkerPlacedInfo{.marker_id = 3,
                                   .line = "4/22 20:15:32.123  WORLD_MARKER_PLACED,2552, 3 "}));
  EXPECT_EQ(parse_world_marker_placed("4/22 20:15:32.123  WORLD_MARKER_PLACED,2552"), std::nullopt);
  EXPECT_EQ(parse_world_marker_placed("4/22 20:15:32.123  WORLD_MARKER_PLACED,2552,x,1"),
            std::nullopt);

  // parse_int_field wants exactly one integer parameter: a second field or none gives nullopt.
  EXPECT_EQ(parse_int_field("4/22 20:15:32.123  WORLD_MARKER_REMOVED,3"), 3);
  EXPECT_EQ(parse_int_field("4/22 20:15:32.123  WORLD_MARKER_REMOVED, 3 "), 3);
  EXPECT_EQ(parse_int_field("4/22 20:15:32.123  WORLD_MARKER_REMOVED,3,4"), std::nullopt);
  EXPECT_EQ(parse_int_field("4/22 20:15:32.123  WORLD_MARKER_REMOVED"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::watcher
