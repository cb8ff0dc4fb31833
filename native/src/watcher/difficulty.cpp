/*
 * Maps numeric instance difficulty ids to display names, to whether each game flavor tracks them,
 * and to the session kind they begin. "Classic" here means kClassic and kClassicEra.
 */
#include "watcher/difficulty.h"

namespace quillmar::watcher {
namespace {

bool is_classic(WowFlavor flavor) {
  return flavor == WowFlavor::kClassic || flavor == WowFlavor::kClassicEra;
}

}  // namespace

std::string_view difficulty_name(std::int32_t difficulty_id) {
  switch (difficulty_id) {
    case 1:
    case 14:
      return "Normal";
    case 2:
    case 15:
      return "Heroic";
    case 3:
    case 4:
      return "Normal (10/25)";
    case 5:
    case 6:
      return "Heroic (10/25)";
    case 7:
    case 17:
      return "LFR";
    case 8:
      return "Mythic+";
    case 16:
    case 23:
      return "Mythic";
    case 205:
      return "Follower";
    default:
      return "Unknown";
  }
}

// 8 is tracked only outside Classic, and 3 to 6 only in Classic. Every other id, such as 7, 17, 23
// or 205, is never tracked.
bool is_supported_difficulty(WowFlavor flavor, std::int32_t difficulty_id) {
  switch (difficulty_id) {
    case 1:
    case 2:
    case 14:
    case 15:
    case 16:
      return true;
    case 8:
      return !is_classic(flavor);
    case 3:
    case 4:
    case 5:
    case 6:
      return is_classic(flavor);
    default:
      return false;
  }
}

bool logs_unsupported_difficulty(WowFlavor flavor, std::int32_t difficulty_id) {
  // Ids below 1 and 23 are dropped silently. An id such as 17 logs in every flavor.
  return difficulty_id >= 1 && difficulty_id != 23 &&
         !is_supported_difficulty(flavor, difficulty_id);
}

SessionKind session_kind(std::int32_t difficulty_id) {
  // Every id other than 1, 2 and 8 counts as a raid, including 3 to 6.
  return difficulty_id == 1 || difficulty_id == 2 || difficulty_id == 8 ? SessionKind::kDungeon
                                                                        : SessionKind::kRaid;
}

std::string_view kind_label(SessionKind kind) {
  return kind == SessionKind::kDungeon ? "Dungeon" : "Raid";
}

std::string_view kind_lower(SessionKind kind) {
  return kind == SessionKind::kDungeon ? "dungeon" : "raid";
}

}  // namespace quillmar::watcher
