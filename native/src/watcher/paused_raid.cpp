/*
 * Handles the lines that arrive while the watcher state holds a PausedRaid, with the caller
 * holding the state lock. handle_paused_raid_line first measures the pause against the clock and
 * ends the raid once the grace period is exceeded. It then dispatches on the event name. Each
 * helper either leaves the pause alone, ends it, or replaces the state variant with a resumed Raid
 * and emits the matching session events.
 */
#include "watcher/paused_raid.h"

#include "support/logging.h"
#include "watcher/difficulty.h"
#include "watcher/mythic_plus.h"
#include "watcher/parser.h"
#include "watcher/raid_sessions.h"
#include "watcher/session_end.h"

namespace quillmar::watcher {
namespace {

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// The raid again, as it was when paused, without an encounter in progress.
Raid resumed(PausedRaid paused) {
  return Raid{.session_id = std::move(paused.session_id),
              .zone_name = std::move(paused.zone_name),
              .zone_id = paused.zone_id,
              .encounter_idx = paused.encounter_idx,
              .current_encounter = std::nullopt,
              .is_dungeon = paused.is_dungeon,
              .serial = paused.serial};
}

void emit_resumed(const IntakeHandles& handles, const Raid& raid, std::int64_t paused_for) {
  emit_session_event(handles,
                     RaidSessionResumed{raid.session_id.value_or(""), raid.zone_name, paused_for});
}

void zone_change_while_paused(IntakeCall& call, support::Locked<WatcherState>& state,
                              const EventLine& line, std::int64_t paused_for) {
  const auto zone = parse_zone_change(line.text);
  // The open world and untracked instances leave the raid paused.
  if (!zone || !is_supported_difficulty(call.flavor, zone->difficulty_id))
    return;
  auto& paused = std::get<PausedRaid>(*state);
  // For another tracked instance, the paused raid is finalized first, and only then is the new
  // instance entered.
  if (zone->zone_id != paused.zone_id) {
    log()->info("Entered different instance ({}) while {} was paused - uploading paused raid",
                zone->zone_name, paused.zone_name);
    finalize_raid_session(state, call.handles);
    enter_instance(call, state, line, *zone);
    return;
  }
  log()->info("Resuming raid session: {} (was paused for {}ms)", paused.zone_name, paused_for);
  // The ZONE_CHANGE line goes into the raid buffer before the state changes, so the resumed log
  // keeps the line that brought the raid back.
  write_to_buffer(call.handles.raid_buffer, line.text);
  *state = resumed(std::move(paused));
  emit_resumed(call.handles, std::get<Raid>(*state), paused_for);
}

void encounter_start_while_paused(IntakeCall& call, support::Locked<WatcherState>& state,
                                  const EventLine& line, std::int64_t paused_for) {
  auto encounter = parse_encounter_start(line.text);
  if (!encounter)
    return;
  auto& paused = std::get<PausedRaid>(*state);
  // An ENCOUNTER_START without a fifth field has no instance id. Since nullopt never equals the
  // paused zone id, such a line never resumes the raid.
  if (!is_supported_difficulty(call.flavor, encounter->difficulty_id) ||
      encounter->instance_id != paused.zone_id) {
    log()->info("Encounter started in different zone ({} vs {}) while paused - ignoring",
                diagnostic_text(encounter->instance_id), paused.zone_id);
    return;
  }
  const auto& handles = call.handles;
  log()->info("Encounter started in same zone while paused - resuming raid session");
  write_to_buffer(handles.raid_buffer, line.text);
  // No marker lines on this path: the encounter buffer begins with the start line.
  begin_buffer(handles.encounter_buffer, BufferKind::kEncounter, handles, line.text);

  Raid raid = resumed(std::move(paused));
  raid.current_encounter =
      ActiveEncounter{std::move(encounter->encounter_name), encounter->encounter_id,
                      encounter->difficulty_id, encounter->group_size, line.end_position};
  *state = std::move(raid);
  // Read back from the state, because encounter and paused were moved from. The events take their
  // texts from the stored Raid.
  const auto& now_raid = std::get<Raid>(*state);
  const ActiveEncounter& active = *now_raid.current_encounter;
  emit_resumed(handles, now_raid, paused_for);
  emit_session_event(handles, EncounterStarted{active.encounter_name, active.encounter_id,
                                               std::string(difficulty_name(active.difficulty_id)),
                                               active.group_size});
}

}  // namespace

void handle_paused_raid_line(IntakeCall& call, support::Locked<WatcherState>& state,
                             const EventLine& line) {
  const auto& paused = std::get<PausedRaid>(*state);
  const std::int64_t paused_for = call.services.clock.now_utc_ms() - paused.paused_at;
  // Exactly the grace period still counts as paused.
  if (paused_for > paused.grace_period_ms) {
    log()->info("Grace period expired during line processing - uploading raid");
    emit_session_event(call.handles,
                       RaidGracePeriodExpired{paused.session_id.value_or(""), paused.zone_name});
    finalize_raid_session(state, call.handles);
    return;
  }
  if (line.name == "ZONE_CHANGE")
    zone_change_while_paused(call, state, line, paused_for);
  else if (line.name == "CHALLENGE_MODE_START")
    key_start_while_paused(call, state, line);
  else if (line.name == "ENCOUNTER_START")
    encounter_start_while_paused(call, state, line, paused_for);
}

}  // namespace quillmar::watcher
