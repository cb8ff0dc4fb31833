#pragma once

#include <string>
#include <string_view>

#include "testing/watcher_harness.h"

// Lines of the scenario fixtures, written as the game writes them.
namespace quillmar::watcher::fixture {

using testing::WatcherHarness;

inline std::string header(bool advanced = true) {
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
