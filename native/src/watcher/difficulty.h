#pragma once

#include <cstdint>
#include <string_view>

#include "watcher/wow_flavor.h"

// Instance difficulties: their names, which ones each game flavor tracks, and the kind
// of session they begin.
namespace quillmar::watcher {

// "Normal", "Heroic", "Normal (10/25)", "Heroic (10/25)", "LFR", "Mythic+", "Mythic",
// "Follower", or "Unknown" for any other id.
std::string_view difficulty_name(std::int32_t difficulty_id);

// Retail tracks 1, 2, 8, 14, 15, 16; the Classic flavors 1 to 6, 14, 15, 16.
bool is_supported_difficulty(WowFlavor flavor, std::int32_t difficulty_id);

// Whether entering a zone of this difficulty logs "Skipping unsupported difficulty":
// ids of 1 or more outside the flavor's tracked ones, 23 excepted (it is dropped
// without a record).
bool logs_unsupported_difficulty(WowFlavor flavor, std::int32_t difficulty_id);

enum class SessionKind { kRaid, kDungeon };

// A dungeon for ids 1, 2 and 8, a raid for every other tracked id.
SessionKind session_kind(std::int32_t difficulty_id);
// "Raid" or "Dungeon": the label of messages and of the session's upload.
std::string_view kind_label(SessionKind kind);
// "raid" or "dungeon": the label in lower case, which is also the instance type the
// backend receives.
std::string_view kind_lower(SessionKind kind);

}  // namespace quillmar::watcher
