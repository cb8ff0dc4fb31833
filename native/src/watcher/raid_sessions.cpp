/*
 * Routes combat-log lines while no session runs (Idle) and while a raid or dungeon session runs
 * (Raid); the caller holds the session-state lock for each call. An Idle line opens a session
 * either when a tracked instance zone is entered or when an encounter starts with advanced logging
 * on. Either way the raid buffer is begun, a Raid state with a fresh serial replaces Idle, start
 * events are emitted and a live session is requested. In Raid, each encounter gets its own buffer
 * between its start and end lines, and its end may hand that buffer to an upload task. Leaving for
 * a zone of difficulty 0 finalizes a dungeon at once but turns a raid into PausedRaid with a
 * grace-period timer task.
 */
#include "watcher/raid_sessions.h"

#include "support/logging.h"
#include "watcher/advanced_logging.h"
#include "watcher/difficulty.h"
#include "watcher/mythic_plus.h"
#include "watcher/session_end.h"
#include "watcher/session_tasks.h"

namespace quillmar::watcher {
namespace {

// Converts both ways: a 45-minute setting becomes 2,700,000 ms, and the paused event divides back
// to whole minutes.
constexpr std::int64_t kMillisPerMinute = 60'000;
// Without a settings handle a paused raid waits the settings' default of 30 minutes.
constexpr std::int64_t kDefaultGracePeriodMs = 30 * kMillisPerMinute;

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// Does nothing when backend_tasks yields no runner. The serial passed is the same one stored in
// the new Raid state.
void start_live_session(const IntakeHandles& handles, SessionKind kind, std::string zone_name,
                        std::int32_t zone_id, SessionSerial serial) {
  if (auto* tasks = backend_tasks(handles)) {
    tasks->start_raid_live_session_task(RaidLiveSessionStart{
        .instance_type = std::string(kind_lower(kind)),
        .zone_name = std::move(zone_name),
        .zone_id = zone_id,
        .serial = serial,
        .api_client = handles.api_client_handle,
        .session_state = handles.session_state,
    });
  }
}

// Turns the difficulty id into its display name for the event.
EncounterStarted encounter_started(const ActiveEncounter& encounter) {
  return EncounterStarted{encounter.encounter_name, encounter.encounter_id,
                          std::string(difficulty_name(encounter.difficulty_id)),
                          encounter.group_size};
}

// start_line is 0 for an encounter that auto-started a session, and the line's end_position for
// one started inside a running raid.
ActiveEncounter active_encounter(EncounterStartInfo info, std::uint64_t start_line) {
  return ActiveEncounter{std::move(info.encounter_name), info.encounter_id, info.difficulty_id,
                         info.group_size, start_line};
}

void zone_change_while_idle(IntakeCall& call, support::Locked<WatcherState>& state,
                            const EventLine& line) {
  // Cleared on every idle zone change, even one that fails to parse or is skipped. Markers seen
  // before it are therefore never replayed into a later encounter buffer.
  call.handles.world_markers->lock()->clear();
  const auto zone = parse_zone_change(line.text);
  if (!zone)
    return;
  // Logging and skipping are separate checks; only is_supported_difficulty decides whether the
  // instance is entered.
  if (logs_unsupported_difficulty(call.flavor, zone->difficulty_id)) {
    log()->info("Skipping unsupported difficulty {}: {} ({})", zone->difficulty_id, zone->zone_name,
                difficulty_name(zone->difficulty_id));
  }
  if (!is_supported_difficulty(call.flavor, zone->difficulty_id))
    return;
  enter_instance(call, state, line, *zone);
}

void encounter_start_while_idle(IntakeCall& call, support::Locked<WatcherState>& state,
                                const EventLine& line) {
  auto encounter = parse_encounter_start(line.text);
  if (!encounter)
    return;
  if (!is_supported_difficulty(call.flavor, encounter->difficulty_id)) {
    log()->info("Skipping encounter with unsupported difficulty {}: {} ({})",
                encounter->difficulty_id, encounter->encounter_name,
                difficulty_name(encounter->difficulty_id));
    return;
  }
  const auto& handles = call.handles;
  // Unlike enter_instance, a missing advanced-logging flag here ends silently, with no warning or
  // activity entry.
  if (!*handles.advanced_logging->lock())
    return;
  const SessionKind kind = session_kind(encounter->difficulty_id);
  log()->info("Encounter started while idle - auto-starting {} session", kind_lower(kind));

  // Both buffers begin with this ENCOUNTER_START line. No ZONE_CHANGE was seen, so the kind label
  // stands in for the zone name and the zone id is 0.
  begin_buffer(handles.raid_buffer, BufferKind::kRaid, handles, line.text);
  begin_buffer(handles.encounter_buffer, BufferKind::kEncounter, handles, line.text);

  const std::string label(kind_label(kind));
  const SessionSerial serial = next_session_serial(handles);
  auto active = active_encounter(std::move(*encounter), 0);
  const EncounterStarted started = encounter_started(active);
  *state = Raid{.session_id = std::nullopt,
                .zone_name = label,
                .zone_id = 0,
                .encounter_idx = 0,
                .current_encounter = std::move(active),
                .is_dungeon = kind == SessionKind::kDungeon,
                .serial = serial};

  // No session id exists yet, so the event carries an empty one.
  emit_session_event(handles, RaidSessionStarted{"", label, 0, kind == SessionKind::kDungeon});
  emit_session_event(handles, started);
  start_live_session(handles, kind, label, 0, serial);
}

void pause_raid(IntakeCall& call, support::Locked<WatcherState>& state,
                const ZoneChangeInfo& zone) {
  const auto& handles = call.handles;
  // Without settings the default applies: 30 minutes gives 1,800,000 ms.
  const auto settings = settings_copy(handles);
  const std::int64_t grace_period_ms =
      settings ? settings->raid_grace_period_minutes * kMillisPerMinute : kDefaultGracePeriodMs;
  const std::int64_t now = call.services.clock.now_utc_ms();

  // The Raid is moved out before the state is overwritten, so the fields used below come from this
  // local copy.
  Raid raid = std::move(std::get<Raid>(*state));
  log()->info("Exited raid zone: {} -> {} - entering grace period ({}ms)", raid.zone_name,
              zone.zone_name, grace_period_ms);
  // An encounter in progress is dropped; its buffer stays as it is.
  *state = PausedRaid{.session_id = raid.session_id,
                      .zone_name = raid.zone_name,
                      .zone_id = raid.zone_id,
                      .encounter_idx = raid.encounter_idx,
                      .paused_at = now,
                      .grace_period_ms = grace_period_ms,
                      .is_dungeon = false,
                      .serial = raid.serial};

  // The event reports the whole minutes and the absolute deadline, now plus the grace period.
  emit_session_event(
      handles, RaidSessionPaused{raid.session_id.value_or(""), raid.zone_name,
                                 static_cast<std::uint32_t>(grace_period_ms / kMillisPerMinute),
                                 now + grace_period_ms});
  // Without a task runner no timer starts, and nothing here ever ends the pause.
  if (const auto& tasks = call.services.tasks) {
    // paused_at and serial are the same values just stored in PausedRaid.
    tasks->grace_period_timer_task(GracePeriodTimer{
        .handles = handles,
        .grace_period_ms = static_cast<std::uint64_t>(grace_period_ms),
        .label = "Raid",
        .zone_name = std::move(raid.zone_name),
        .session_id = std::move(raid.session_id),
        .encounter_count = raid.encounter_idx,
        .serial = raid.serial,
        .paused_at = now,
    });
  }
}

void zone_change_while_raid(IntakeCall& call, support::Locked<WatcherState>& state,
                            const EventLine& line) {
  const auto zone = parse_zone_change(line.text);
  // Moving between zones of an instance, or straight into another one, keeps the
  // session as it is.
  if (!zone || zone->difficulty_id != 0)
    return;
  // The reference stays valid until pause_raid or finalize_raid_session replaces the state.
  const auto& raid = std::get<Raid>(*state);
  if (!raid.is_dungeon) {
    pause_raid(call, state, *zone);
    return;
  }
  // A dungeon ends and uploads at once; only a raid is paused.
  log()->info("Exited dungeon zone: {} -> {} - uploading immediately", raid.zone_name,
              zone->zone_name);
  // The activity text reads raid.zone_name before finalize_raid_session, which is handed the state
  // and may replace it.
  send_activity(call.handles, ActivityLogEntry::info("Dungeon ended: " + raid.zone_name));
  finalize_raid_session(state, call.handles);
}

void encounter_start_while_raid(IntakeCall& call, support::Locked<WatcherState>& state,
                                const EventLine& line) {
  auto encounter = parse_encounter_start(line.text);
  if (!encounter)
    return;
  const auto& handles = call.handles;
  log()->info("Encounter started: {} ({})", encounter->encounter_name,
              difficulty_name(encounter->difficulty_id));
  {
    // A new buffer: an encounter still in progress is replaced and its lines dropped.
    auto buffer = handles.encounter_buffer->lock();
    // Creating the buffer deletes the previous file, so a start without a matching end loses that
    // encounter's lines.
    create_session_buffer(*buffer, BufferKind::kEncounter, buffer_files(handles));
    {
      // The markers lock is taken inside the encounter-buffer lock. The current markers precede
      // the start line in the new buffer.
      auto markers = handles.world_markers->lock();
      for (const auto& [id, marker_line] : *markers)
        write_buffer_line(*buffer, marker_line);
    }
    write_buffer_line(*buffer, line.text);
  }
  auto& raid = std::get<Raid>(*state);
  raid.current_encounter = active_encounter(std::move(*encounter), line.end_position);
  emit_session_event(handles, encounter_started(*raid.current_encounter));
}

void encounter_end_while_raid(IntakeCall& call, support::Locked<WatcherState>& state,
                              const EventLine& line) {
  auto& raid = std::get<Raid>(*state);
  const auto end = parse_encounter_end(line.text);
  // An end without a known start is ignored. It is then neither written to the encounter buffer
  // nor counted.
  if (!end || !raid.current_encounter)
    return;
  const auto& handles = call.handles;
  const ActiveEncounter& encounter = *raid.current_encounter;
  // The end line is written before the buffer is read, so an upload includes it.
  write_to_buffer(handles.encounter_buffer, line.text);

  // A missing fight time is reported as 0 ms.
  const std::int64_t duration_ms = end->fight_time_ms.value_or(0);
  log()->info("Encounter {}: {} ({}ms)", end->success ? "KILLED" : "WIPED",
              encounter.encounter_name, duration_ms);
  emit_session_event(handles, EncounterEnded{encounter.encounter_name, encounter.encounter_id,
                                             end->success, duration_ms});

  const auto settings = settings_copy(handles);
  if (settings && settings->live_analysis_enabled) {
    // In each branch that skips the upload, the encounter is still counted below.
    if (uploads_paused(handles)) {
      send_activity(handles, uploads_paused_entry(encounter.encounter_name));
    } else if (!raid.session_id) {
      log()->warn("Encounter upload skipped - session_id not yet available");
    } else if (auto* tasks = backend_tasks(handles)) {
      std::vector<std::string> lines;
      std::optional<std::string> lost;
      {
        // The lines and the loss note are read under one lock, so they describe the same file
        // contents.
        auto buffer = handles.encounter_buffer->lock();
        lines = read_buffer_lines(*buffer);
        lost = buffer->lost_write;
      }
      if (lost) {
        // A cut-off encounter would be analysed as if whole.
        log()->error("Encounter upload skipped - its buffer lost lines: {}", *lost);
        send_activity(handles,
                      ActivityLogEntry::error(encounter.encounter_name +
                                              " not uploaded: " + incomplete_log_reason(*lost)));
      } else {
        tasks->upload_encounter_task(EncounterUpload{
            .app = handles.app_handle,
            .session_id = *raid.session_id,
            .encounter_name = encounter.encounter_name,
            .encounter_idx = raid.encounter_idx,
            .lines = std::move(lines),
            .api_client = handles.api_client_handle,
        });
      }
    }
  }
  // The buffer is dropped whether or not an upload started; the task already holds its own copy of
  // the lines.
  cleanup_session_buffer(*handles.encounter_buffer->lock());
  raid.current_encounter.reset();
  // After two ended encounters encounter_idx is 2, the value pause_raid passes on as the encounter
  // count.
  ++raid.encounter_idx;
}

}  // namespace

void enter_instance(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line,
                    const ZoneChangeInfo& zone) {
  const auto& handles = call.handles;
  const SessionKind kind = session_kind(zone.difficulty_id);
  const std::string label(kind_label(kind));
  // A rejected entry leaves the state Idle and the raid buffer untouched.
  if (!pass_advanced_logging_gate(call)) {
    log()->warn("Entered {} but advanced logging not enabled - rejecting", kind_lower(kind));
    send_activity(handles, ActivityLogEntry::warn(label + " rejected: " + zone.zone_name +
                                                  " - enable advanced combat logging!"));
    send_advanced_logging_required_for_zone(handles, zone.zone_name);
    return;
  }
  log()->info("Entered {} zone: {} ({})", kind_lower(kind), zone.zone_name, zone.zone_id);
  // The ZONE_CHANGE line itself becomes the raid buffer's first line.
  begin_buffer(handles.raid_buffer, BufferKind::kRaid, handles, line.text);

  const SessionSerial serial = next_session_serial(handles);
  const bool is_dungeon = kind == SessionKind::kDungeon;
  *state = Raid{.session_id = std::nullopt,
                .zone_name = zone.zone_name,
                .zone_id = zone.zone_id,
                .encounter_idx = 0,
                .current_encounter = std::nullopt,
                .is_dungeon = is_dungeon,
                .serial = serial};
  emit_session_event(handles, RaidSessionStarted{"", zone.zone_name, zone.zone_id, is_dungeon});
  send_activity(handles, ActivityLogEntry::event(label + " started: " + zone.zone_name));
  start_live_session(handles, kind, zone.zone_name, zone.zone_id, serial);
}

void handle_idle_line(IntakeCall& call, support::Locked<WatcherState>& state,
                      const EventLine& line) {
  // Names are compared exactly; every other line is ignored while idle.
  if (line.name == "ZONE_CHANGE")
    zone_change_while_idle(call, state, line);
  else if (line.name == "ENCOUNTER_START")
    encounter_start_while_idle(call, state, line);
  else if (line.name == "CHALLENGE_MODE_START")
    key_start_while_idle(call, state, line);
}

void handle_raid_line(IntakeCall& call, support::Locked<WatcherState>& state,
                      const EventLine& line) {
  // Written before dispatch, so the raid buffer keeps every line, including those that change or
  // end the session.
  write_to_buffer(call.handles.raid_buffer, line.text);
  // When key_start_while_raid reports true, no other handling follows for this line.
  if (line.name == "CHALLENGE_MODE_START" && key_start_while_raid(call, state, line))
    return;
  if (line.name == "ZONE_CHANGE") {
    zone_change_while_raid(call, state, line);
  } else if (line.name == "ENCOUNTER_START") {
    encounter_start_while_raid(call, state, line);
  } else if (line.name == "ENCOUNTER_END") {
    encounter_end_while_raid(call, state, line);
  } else if (std::get<Raid>(*state).current_encounter) {
    write_to_buffer(call.handles.encounter_buffer, line.text);
  }
}

}  // namespace quillmar::watcher
