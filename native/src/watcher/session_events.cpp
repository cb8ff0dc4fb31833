/*
 * Turns session events and activity-log entries into ordered JSON and emits them through the
 * shell. to_json writes "type" and "timestampMs" first. std::visit then calls the Fields overload
 * for the held kind, which appends that kind's fields, so keys appear in the order written.
 * Because every alternative of ClientEventKind needs an overload here and a static kType, adding a
 * kind without both fails to compile.
 */
#include "watcher/session_events.h"

namespace quillmar::watcher {
namespace {

using support::json::Ordered;

// One overload per kind: its fields in order.
struct Fields {
  // The object under construction; a Fields value lives only for the one std::visit call in
  // to_json.
  Ordered& out;

  void operator()(const ChallengeModeStarted& e) const {
    out["dungeonName"] = e.dungeon_name;
    out["zoneId"] = e.zone_id;
    out["keyLevel"] = e.key_level;
  }
  void operator()(const ChallengeModeUploaded& e) const {
    out["dungeonName"] = e.dungeon_name;
    out["keyLevel"] = e.key_level;
    out["s3Key"] = e.s3_key;
  }
  void operator()(const ChallengeModeEnded& e) const {
    out["dungeonName"] = e.dungeon_name;
    out["keyLevel"] = e.key_level;
    out["success"] = e.success;
  }
  void operator()(const RaidSessionStarted& e) const {
    out["sessionId"] = e.session_id;
    out["zoneName"] = e.zone_name;
    out["zoneId"] = e.zone_id;
    out["isDungeon"] = e.is_dungeon;
  }
  void operator()(const EncounterStarted& e) const {
    out["encounterName"] = e.encounter_name;
    out["encounterId"] = e.encounter_id;
    out["difficulty"] = e.difficulty;
    out["groupSize"] = e.group_size;
  }
  void operator()(const EncounterEnded& e) const {
    out["encounterName"] = e.encounter_name;
    out["encounterId"] = e.encounter_id;
    out["success"] = e.success;
    out["durationMs"] = e.duration_ms;
  }
  void operator()(const EncounterUploaded& e) const {
    out["encounterIdx"] = e.encounter_idx;
    out["encounterName"] = e.encounter_name;
    out["s3Key"] = e.s3_key;
  }
  void operator()(const RaidSessionEnded& e) const {
    out["sessionId"] = e.session_id;
    // The key is always present: a string when the optional holds a value, JSON null otherwise.
    out["finalReportId"] = e.final_report_id ? Ordered(*e.final_report_id) : Ordered(nullptr);
    out["encounterCount"] = e.encounter_count;
  }
  void operator()(const RaidSessionPaused& e) const {
    out["sessionId"] = e.session_id;
    out["zoneName"] = e.zone_name;
    out["gracePeriodMinutes"] = e.grace_period_minutes;
    out["expiresAtMs"] = e.expires_at_ms;
  }
  void operator()(const RaidSessionResumed& e) const {
    out["sessionId"] = e.session_id;
    out["zoneName"] = e.zone_name;
    out["pausedDurationMs"] = e.paused_duration_ms;
  }
  void operator()(const RaidGracePeriodExpired& e) const {
    out["sessionId"] = e.session_id;
    out["zoneName"] = e.zone_name;
  }
  void operator()(const PullEnded& e) const {
    out["pullIndex"] = e.pull_index;
    out["enemyCount"] = e.enemy_count;
    out["durationMs"] = e.duration_ms;
  }
  void operator()(const PullUploaded& e) const {
    out["pullIndex"] = e.pull_index;
    out["encounterIdx"] = e.encounter_idx;
    out["s3Key"] = e.s3_key;
  }
  void operator()(const Error& e) const { out["message"] = e.message; }
};

}  // namespace

std::string_view client_event_type(const ClientEvent& event) {
  // decay_t strips the const reference from the visited alternative, so the static kType of its
  // struct type is read.
  return std::visit([](const auto& kind) { return std::decay_t<decltype(kind)>::kType; },
                    event.kind);
}

Ordered to_json(const ClientEvent& event) {
  Ordered out = Ordered::object();
  out["type"] = client_event_type(event);
  out["timestampMs"] = event.timestamp_ms;
  std::visit(Fields{out}, event.kind);
  return out;
}

std::string_view activity_level_text(ActivityLevel level) {
  switch (level) {
    case ActivityLevel::kInfo:
      return "info";
    case ActivityLevel::kWarn:
      return "warn";
    case ActivityLevel::kError:
      return "error";
    case ActivityLevel::kSuccess:
      return "success";
    case ActivityLevel::kEvent:
      return "event";
  }
  // Reached only for a value outside the five enumerators, such as a cast integer, which falls
  // back to "info".
  return "info";
}

Ordered to_json(const ActivityLogEntry& entry) {
  Ordered out = Ordered::object();
  out["level"] = activity_level_text(entry.level);
  out["message"] = entry.message;
  return out;
}

support::Result<void> emit_client_event(shell::Shell& app, const ClientEvent& event) {
  // The emit result is returned unchanged; callers decide whether to drop it.
  return shell::emit_json(app, kClientEventName, to_json(event));
}

void emit_activity_log(const shell::AppHandle& app, ActivityLogEntry entry) {
  // Without an application handle nothing is serialized; the emit result is discarded.
  if (!app)
    return;
  (void)shell::emit_json(*app, kActivityLogEventName, to_json(entry));
}

}  // namespace quillmar::watcher
