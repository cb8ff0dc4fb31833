#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/shell.h"
#include "support/clock.h"
#include "support/json.h"

// The two events through which the watcher reports to the pages: `quillmar-event`
// with a ClientEvent and `activity-log` with an ActivityLogEntry. Both may be emitted
// from the line worker and from any task; they take no lock of the watcher.
namespace quillmar::watcher {

inline constexpr std::string_view kClientEventName = "quillmar-event";
inline constexpr std::string_view kActivityLogEventName = "activity-log";

struct ChallengeModeStarted {
  static constexpr std::string_view kType = "challenge_mode_started";
  std::string dungeon_name;
  std::int32_t zone_id = 0;
  std::int32_t key_level = 0;
};
struct ChallengeModeUploaded {
  static constexpr std::string_view kType = "challenge_mode_uploaded";
  std::string dungeon_name;
  std::int32_t key_level = 0;
  std::string s3_key;  // the report id of the key's uploaded log
};
struct ChallengeModeEnded {
  static constexpr std::string_view kType = "challenge_mode_ended";
  std::string dungeon_name;
  std::int32_t key_level = 0;
  bool success = false;
};
struct RaidSessionStarted {
  static constexpr std::string_view kType = "raid_session_started";
  std::string session_id;  // empty: the live session has no id yet
  std::string zone_name;
  std::int32_t zone_id = 0;
  bool is_dungeon = false;
};
struct EncounterStarted {
  static constexpr std::string_view kType = "encounter_started";
  std::string encounter_name;
  std::int32_t encounter_id = 0;
  std::string difficulty;  // the difficulty's display name
  std::int32_t group_size = 0;
};
struct EncounterEnded {
  static constexpr std::string_view kType = "encounter_ended";
  std::string encounter_name;
  std::int32_t encounter_id = 0;
  bool success = false;
  std::int64_t duration_ms = 0;
};
struct EncounterUploaded {
  static constexpr std::string_view kType = "encounter_uploaded";
  std::int32_t encounter_idx = 0;
  std::string encounter_name;
  std::string s3_key;
};
struct RaidSessionEnded {
  static constexpr std::string_view kType = "raid_session_ended";
  std::string session_id;
  std::optional<std::string> final_report_id;  // written as null when absent
  std::int32_t encounter_count = 0;
};
struct RaidSessionPaused {
  static constexpr std::string_view kType = "raid_session_paused";
  std::string session_id;
  std::string zone_name;
  std::uint32_t grace_period_minutes = 0;
  std::int64_t expires_at_ms = 0;  // milliseconds since 1970
};
struct RaidSessionResumed {
  static constexpr std::string_view kType = "raid_session_resumed";
  std::string session_id;
  std::string zone_name;
  std::int64_t paused_duration_ms = 0;
};
struct RaidGracePeriodExpired {
  static constexpr std::string_view kType = "raid_grace_period_expired";
  std::string session_id;
  std::string zone_name;
};
struct PullEnded {
  static constexpr std::string_view kType = "pull_ended";
  std::int32_t pull_index = 0;
  std::int32_t enemy_count = 0;
  std::int64_t duration_ms = 0;
};
struct PullUploaded {
  static constexpr std::string_view kType = "pull_uploaded";
  std::int32_t pull_index = 0;
  std::int32_t encounter_idx = 0;
  std::string s3_key;
};
struct Error {
  static constexpr std::string_view kType = "error";
  std::string message;
};

using ClientEventKind =
    std::variant<ChallengeModeStarted, ChallengeModeUploaded, ChallengeModeEnded,
                 RaidSessionStarted, EncounterStarted, EncounterEnded, EncounterUploaded,
                 RaidSessionEnded, RaidSessionPaused, RaidSessionResumed, RaidGracePeriodExpired,
                 PullEnded, PullUploaded, Error>;

// A session event for the pages. Its time is when it was built, from the UTC clock;
// never a combat-log time.
struct ClientEvent {
  ClientEvent(const support::Clock& clock, ClientEventKind kind)
      : timestamp_ms(clock.now_utc_ms()), kind(std::move(kind)) {}

  std::int64_t timestamp_ms;
  ClientEventKind kind;
};

// The kind's `kType`: "challenge_mode_started", "encounter_ended", ...
std::string_view client_event_type(const ClientEvent& event);
// {"type": ..., "timestampMs": ..., then the kind's fields in order, camelCase keys}.
support::json::Ordered to_json(const ClientEvent& event);

enum class ActivityLevel { kInfo, kWarn, kError, kSuccess, kEvent };

// A one-line message for the overlay's activity log; the level is its style class.
struct ActivityLogEntry {
  ActivityLevel level;
  std::string message;

  static ActivityLogEntry info(std::string message) {
    return {ActivityLevel::kInfo, std::move(message)};
  }
  static ActivityLogEntry warn(std::string message) {
    return {ActivityLevel::kWarn, std::move(message)};
  }
  static ActivityLogEntry error(std::string message) {
    return {ActivityLevel::kError, std::move(message)};
  }
  static ActivityLogEntry success(std::string message) {
    return {ActivityLevel::kSuccess, std::move(message)};
  }
  static ActivityLogEntry event(std::string message) {
    return {ActivityLevel::kEvent, std::move(message)};
  }
};

// "info", "warn", "error", "success", "event".
std::string_view activity_level_text(ActivityLevel level);
// {"level": ..., "message": ...}.
support::json::Ordered to_json(const ActivityLogEntry& entry);

// Emits the event to every window. Callers hold the application handle (they build
// no event without one) and drop the failure.
support::Result<void> emit_client_event(shell::Shell& app, const ClientEvent& event);
// Emits the entry to every window when the handle is present; failures are dropped.
void emit_activity_log(const shell::AppHandle& app, ActivityLogEntry entry);

}  // namespace quillmar::watcher
