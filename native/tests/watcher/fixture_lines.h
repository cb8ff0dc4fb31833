/*
 * Builds single combat log lines for the watcher scenario tests, each in the comma-separated event
 * format the watcher parses. Most builders pass their event text to WatcherHarness::line, which
 * supplies the shared timestamp. at() writes its own stamp instead, so that hit() and death() can
 * place lines a chosen number of milliseconds apart. The zone helpers fix one raid, one dungeon
 * and one open-world zone. The tests compare buffered lines against these exact strings, so their
 * text must stay stable.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "testing/watcher_harness.h"

// Lines of the scenario fixtures, written as the game writes them.
namespace quillmar::watcher::fixture {

using testing::WatcherHarness;

inline std::string header(bool advanced = true) {
  // The advanced flag is appended as a single character, so header(false) differs from header() in
  // that one field only.
  std::string event = "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,";
  event += advanced ? '1' : '0';
  event += ",BUILD_VERSION,11.1.0,PROJECT_ID,1";
  return WatcherHarness::line(event);
}

inline std::string zone(int id, std::string_view name, int difficulty) {
  return WatcherHarness::line("ZONE_CHANGE," + std::to_string(id) + ",\"" + std::string(name) +
                              "\"," + std::to_string(difficulty));
}

inline std::string raid_zone() {
  return zone(2657, "Nerub-ar Palace", 16);
}
inline std::string dungeon_zone() {
  return zone(2660, "Ara-Kara, City of Echoes", 8);
}
inline std::string open_world() {
  return zone(2552, "Dornogal", 0);
}

inline std::string encounter_start(std::string_view name, int difficulty = 16,
                                   std::string_view instance = "2657") {
  std::string line =
      "ENCOUNTER_START,2902,\"" + std::string(name) + "\"," + std::to_string(difficulty) + ",20";
  // Passing an empty instance drops the trailing field altogether, which gives a start line that
  // is one field short.
  if (!instance.empty())
    line += "," + std::string(instance);
  return WatcherHarness::line(line);
}

inline std::string encounter_end(std::string_view name, bool kill, int fight_ms) {
  return WatcherHarness::line("ENCOUNTER_END,2902,\"" + std::string(name) + "\",16,20," +
                              (kill ? "1" : "0") + "," + std::to_string(fight_ms));
}

inline std::string damage(int n) {
  return WatcherHarness::line(
      "SPELL_DAMAGE,Player-1-0A,\"Hero\",0x511,0x0,Creature-0-1-2657-1-219778-" +
      std::to_string(n) + ",\"Add\",0xa48,0x0,1,\"Smite\",0x2,100");
}

// A line `ms` milliseconds after the time WatcherHarness::line writes (20:15:32.123 on
// the same day), for fixtures whose lines must be apart in time.
inline std::string at(std::int64_t ms, std::string_view event) {
  // This is milliseconds since midnight: 20:15:32.123 is 72,932,123, so at(100, ...) yields
  // 72,932,223 and the stamp 20:15:32.223. The date stays fixed whatever ms is.
  const std::int64_t day_ms = ((20 * 60 + 15) * 60 + 32) * 1000 + 123 + ms;
  char stamp[40];
  // Every field is zero-padded, with three digits for milliseconds, and the stamp ends in two
  // spaces before the event text is appended.
  std::snprintf(stamp, sizeof stamp, "4/22/2025 %02d:%02d:%02d.%03d-4  ",
                static_cast<int>(day_ms / 3'600'000), static_cast<int>(day_ms / 60'000 % 60),
                static_cast<int>(day_ms / 1000 % 60), static_cast<int>(day_ms % 1000));
  return stamp + std::string(event);
}

inline std::string key_start(int level = 12, std::string_view dungeon = "Ara-Kara, City of Echoes",
                             int zone_id = 2660) {
  // The bracketed list is a fixed field; only the dungeon, the zone id and the level vary between
  // calls.
  return WatcherHarness::line("CHALLENGE_MODE_START,\"" + std::string(dungeon) + "\"," +
                              std::to_string(zone_id) + ",503," + std::to_string(level) +
                              ",[9,10,147]");
}

// `fields` after the event name, as in "2660,1,12,1849000".
inline std::string key_end(std::string_view fields) {
  return WatcherHarness::line("CHALLENGE_MODE_END," + std::string(fields));
}

// Damage by a player to `target` (a GUID) named `name`, at `ms`.
inline std::string hit(std::int64_t ms, std::string_view target, std::string_view name = "Add") {
  // The target GUID and name are placed where the watcher reads the damaged unit, so tests can aim
  // hits at distinct adds.
  return at(ms, "SWING_DAMAGE,Player-1-0A,\"Hero\",0x511,0x0," + std::string(target) + ",\"" +
                    std::string(name) + "\",0xa48,0x0,Player-1-0A,0000000000000000,100,100");
}

inline std::string death(std::int64_t ms, std::string_view unit, std::string_view name = "Add") {
  return at(ms, "UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000," + std::string(unit) +
                    ",\"" + std::string(name) + "\",0xa48,0x0,0");
}

inline std::string combatant_info() {
  return WatcherHarness::line("COMBATANT_INFO,Player-1-0A,1,2,3,4");
}

inline std::string marker_placed(int id) {
  return WatcherHarness::line("WORLD_MARKER_PLACED,2657," + std::to_string(id) + ",100.0,200.0");
}
inline std::string marker_removed(int id) {
  return WatcherHarness::line("WORLD_MARKER_REMOVED," + std::to_string(id));
}

}  // namespace quillmar::watcher::fixture
