/*
 * Checks how each WatcherState variant and each optional value renders as diagnostic text, that
 * session_serial reads the serial only from variants that have one, and that copying a state
 * copies its nested encounter. The expected strings show the rendering rules: variants print as
 * "Name { field: value, ... }", optionals as None or Some(...), and strings in quotes with quotes,
 * backslashes and newlines escaped.
 */
#include "watcher/watcher_state.h"

#include <gtest/gtest.h>

namespace quillmar::watcher {
namespace {

TEST(WatcherStateTest, DiagnosticTextOfEachVariant) {
  // Aggregate order is name, encounter id, difficulty id, group size and start line, matching the
  // order of the fields in the expected Raid text below.
  const ActiveEncounter boss{"Ulgrax \"the\" Devourer", 2902, 8, 5, 0};
  const struct {
    WatcherState state;
    const char* text;
  } cases[] = {
      {Idle{}, "Idle"},
      {Raid{.session_id = std::nullopt,
            .zone_name = "Dungeon",
            .zone_id = 0,
            .encounter_idx = 0,
            .current_encounter = boss,
            .is_dungeon = true,
            .serial = 7},
       "Raid { session_id: None, zone_name: \"Dungeon\", zone_id: 0, encounter_idx: 0, "
       "current_encounter: Some(ActiveEncounter { encounter_name: \"Ulgrax \\\"the\\\" Devourer\", "
       "encounter_id: 2902, difficulty_id: 8, group_size: 5, start_line: 0 }), is_dungeon: true }"},
      {PausedRaid{.session_id = "s-1",
                  .zone_name = "Nerub-ar Palace",
                  .zone_id = 2657,
                  .encounter_idx = 3,
                  .paused_at = 1745352932123,
                  .grace_period_ms = 1800000,
                  .is_dungeon = false,
                  .serial = 2},
       "PausedRaid { session_id: Some(\"s-1\"), zone_name: \"Nerub-ar Palace\", zone_id: 2657, "
       "encounter_idx: 3, paused_at: 1745352932123, grace_period_ms: 1800000, is_dungeon: false }"},
      {MythicPlus{.session_id = std::nullopt,
                  .dungeon_name = "Ara-Kara, City of Echoes",
                  .zone_id = 2660,
                  .key_level = 12,
                  .start_line = 4096,
                  .encounter_idx = 0,
                  .current_boss_encounter = std::nullopt,
                  .serial = 3},
       "MythicPlus { session_id: None, dungeon_name: \"Ara-Kara, City of Echoes\", zone_id: 2660, "
       "key_level: 12, start_line: 4096, encounter_idx: 0, current_boss_encounter: None }"},
  };
  // Every case sets a serial, yet no expected text contains it, so the serial is left out of the
  // diagnostic text and an exact match proves that.
  for (const auto& c : cases)
    EXPECT_EQ(diagnostic_text(c.state), c.text);
}

TEST(WatcherStateTest, OptionalValuesAndSerials) {
  EXPECT_EQ(diagnostic_text(std::optional<std::int32_t>()), "None");
  EXPECT_EQ(diagnostic_text(std::optional<std::int32_t>(-4)), "Some(-4)");
  // A backslash renders doubled and a newline as the two characters \n, inside quotes inside
  // Some(...).
  EXPECT_EQ(diagnostic_text(std::optional<std::string>("a\\b\n")), "Some(\"a\\\\b\\n\")");
  // Idle carries no serial, so it yields nullopt rather than zero.
  EXPECT_EQ(session_serial(Idle{}), std::nullopt);
  EXPECT_EQ(session_serial(Raid{.serial = 9}), 9u);
  // Copies are deep: changing one leaves the other.
  WatcherState original = Raid{.zone_name = "A", .current_encounter = ActiveEncounter{"B"}};
  WatcherState copy = original;
  // The copy's encounter name is changed through the optional, and the original must still read
  // "B".
  std::get<Raid>(copy).current_encounter->encounter_name = "C";
  EXPECT_EQ(std::get<Raid>(original).current_encounter->encounter_name, "B");
}

}  // namespace
}  // namespace quillmar::watcher
