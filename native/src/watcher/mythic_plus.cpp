#include "watcher/mythic_plus.h"

#include "support/logging.h"
#include "watcher/advanced_logging.h"
#include "watcher/key_end.h"
#include "watcher/key_fights.h"
#include "watcher/parser.h"
#include "watcher/raid_sessions.h"
#include "watcher/session_end.h"
#include "watcher/session_tasks.h"

namespace quillmar::watcher {
namespace {

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// Which start task a key's live session gets, by what the key interrupted.
enum class KeyStartKind { kFromIdle, kAfterRaid, kNextKey };

std::string key_title(const std::string& dungeon_name, std::int32_t key_level) {
  return dungeon_name + " +" + std::to_string(key_level);
}

std::string key_title(const ChallengeModeStartInfo& key) {
  return key_title(key.dungeon_name, key.key_level);
}

// The common tail of every key start: a new Mythic+ buffer beginning with the start
// line, the state of the new key, and the tracker emptied for it with the log header
// in front of each boss pull.
void begin_key(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line,
               const ChallengeModeStartInfo& key) {
  const auto& handles = call.handles;
  begin_buffer(handles.mplus_buffer, BufferKind::kMythicPlus, handles, line.text);
  *state = MythicPlus{.session_id = std::nullopt,
                      .dungeon_name = key.dungeon_name,
                      .zone_id = key.zone_id,
                      .key_level = key.key_level,
                      .start_line = line.end_position,
                      .encounter_idx = 0,
                      .current_boss_encounter = std::nullopt,
                      .serial = next_session_serial(handles)};
  auto tracker = handles.tracker->lock();
  tracker->reset();
  tracker->set_header_lines(handles.mplus_buffer->lock()->header_lines);
}

void start_live_session(const IntakeHandles& handles, KeyStartKind kind,
                        const ChallengeModeStartInfo& key, SessionSerial serial) {
  auto* tasks = backend_tasks(handles);
  if (!tasks)
    return;
  MplusLiveSessionStart start{.dungeon_name = key.dungeon_name,
                              .zone_id = key.zone_id,
                              .serial = serial,
                              .api_client = handles.api_client_handle,
                              .session_state = handles.session_state};
  switch (kind) {
    case KeyStartKind::kFromIdle:
      tasks->start_mplus_live_session_task(std::move(start));
      break;
    case KeyStartKind::kAfterRaid:
      tasks->start_mplus_live_session_after_raid_task(std::move(start));
      break;
    case KeyStartKind::kNextKey:
      tasks->start_next_mplus_live_session_task(std::move(start));
      break;
  }
}

void announce_key(const IntakeHandles& handles, const ChallengeModeStartInfo& key,
                  bool with_activity) {
  emit_session_event(handles, ChallengeModeStarted{key.dungeon_name, key.zone_id, key.key_level});
  if (with_activity)
    send_activity(handles, ActivityLogEntry::event("M+ started: " + key_title(key)));
}

// A key that may only begin while advanced logging is on: from Idle, and after a
// paused raid was ended.
void start_gated_key(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line,
                     const ChallengeModeStartInfo& key, KeyStartKind kind) {
  const auto& handles = call.handles;
  if (!pass_advanced_logging_gate(call)) {
    log()->warn("M+ started but advanced logging not enabled - rejecting");
    send_activity(handles, ActivityLogEntry::warn("M+ rejected: " + key.dungeon_name +
                                                  " - enable advanced combat logging!"));
    send_advanced_logging_required_for_key(handles, key.dungeon_name);
    return;
  }
  log()->info("M+ started: {}", key_title(key));
  begin_key(call, state, line, key);
  start_live_session(handles, kind, key, std::get<MythicPlus>(*state).serial);
  announce_key(handles, key, true);
}

// The running key ends without upload: its live session is completed, its lines and
// pulls are dropped. The caller replaces the state.
void drop_running_key(const IntakeHandles& handles, const MythicPlus& running) {
  if (running.session_id) {
    if (auto* tasks = backend_tasks(handles)) {
      tasks->complete_previous_session_task(
          LiveSessionCompletion{running.session_id, handles.api_client_handle});
    }
  }
  cleanup_session_buffer(*handles.mplus_buffer->lock());
  handles.tracker->lock()->reset();
}

// A new key while one runs: the running key ends without upload. False when the line
// does not read, and it goes on as an ordinary line of the running key.
bool replace_key(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line) {
  const auto key = parse_challenge_mode_start(line.text);
  if (!key)
    return false;
  const auto& handles = call.handles;
  log()->info("New M+ key detected: {}, ending previous session", key_title(*key));
  drop_running_key(handles, std::get<MythicPlus>(*state));
  begin_key(call, state, line, *key);
  start_live_session(handles, KeyStartKind::kNextKey, *key, std::get<MythicPlus>(*state).serial);
  announce_key(handles, *key, false);
  return true;
}

// An abandoned key leaves no end line that tells (its zeroed end is also written before
// every start), so entering another instance is what ends it; leaving for the open
// world or coming back to the key's dungeon does not. False when the key goes on.
bool abandon_key(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line) {
  const auto zone = parse_zone_change(line.text);
  const auto& running = std::get<MythicPlus>(*state);
  if (!zone || zone->difficulty_id == 0 || zone->zone_id == running.zone_id)
    return false;
  const auto& handles = call.handles;
  const std::string title = key_title(running.dungeon_name, running.key_level);
  log()->info("M+ abandoned: {}", title);
  drop_running_key(handles, running);
  *state = Idle{};
  send_activity(handles, ActivityLogEntry::info("M+ abandoned: " + title));
  // The instance entered may begin a session of its own.
  handle_idle_line(call, state, line);
  return true;
}

}  // namespace

void key_start_while_idle(IntakeCall& call, support::Locked<WatcherState>& state,
                          const EventLine& line) {
  const auto key = parse_challenge_mode_start(line.text);
  if (!key)
    return;
  start_gated_key(call, state, line, *key, KeyStartKind::kFromIdle);
}

bool key_start_while_raid(IntakeCall& call, support::Locked<WatcherState>& state,
                          const EventLine& line) {
  const auto key = parse_challenge_mode_start(line.text);
  if (!key)
    return false;
  const auto& handles = call.handles;
  log()->info("M+ started while in Raid state - transitioning to M+: {}", key_title(*key));
  const auto& raid = std::get<Raid>(*state);
  if (raid.session_id) {
    if (auto* tasks = backend_tasks(handles)) {
      tasks->complete_raid_session_task(
          LiveSessionCompletion{raid.session_id, handles.api_client_handle});
    }
  }
  // The raid's or dungeon's lines are dropped, not uploaded; the encounter buffer stays.
  cleanup_session_buffer(*handles.raid_buffer->lock());
  begin_key(call, state, line, *key);
  start_live_session(handles, KeyStartKind::kAfterRaid, *key, std::get<MythicPlus>(*state).serial);
  announce_key(handles, *key, true);
  return true;
}

void key_start_while_paused(IntakeCall& call, support::Locked<WatcherState>& state,
                            const EventLine& line) {
  const auto key = parse_challenge_mode_start(line.text);
  if (!key)
    return;
  log()->info("M+ started while raid paused - uploading paused raid first");
  finalize_raid_session(state, call.handles);
  start_gated_key(call, state, line, *key, KeyStartKind::kAfterRaid);
}

void handle_mythic_plus_line(IntakeCall& call, support::Locked<WatcherState>& state,
                             const EventLine& line) {
  if (line.name == "CHALLENGE_MODE_START" && replace_key(call, state, line))
    return;
  if (line.name == "ZONE_CHANGE" && abandon_key(call, state, line))
    return;
  write_to_buffer(call.handles.mplus_buffer, line.text);
  const LineTime time(call, line);
  if (line.name == "ENCOUNTER_START") {
    boss_encounter_start(call, state, line, time);
  } else if (line.name == "ENCOUNTER_END") {
    boss_encounter_end(call, state, line, time);
  } else {
    track_key_line(call, state, line, time);
    if (line.name == "CHALLENGE_MODE_END")
      end_key(call, state, line);
  }
}

}  // namespace quillmar::watcher
