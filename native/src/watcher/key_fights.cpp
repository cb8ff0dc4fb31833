/*
 * Turns each line of a running key into pull tracking and session events. track_key_line adds the
 * line to the running boss pull when there is one; otherwise damage and death lines on an enemy
 * open, join or close trash pulls, and the closed pulls are reported as PullEnded after the
 * tracker lock is released. boss_encounter_start closes every trash pull and opens the boss pull,
 * seeding it with the standing world markers. boss_encounter_end closes the boss pull, may spawn
 * its upload, and always reports EncounterEnded. Every entry assumes `state` holds a MythicPlus,
 * since std::get throws on any other alternative.
 */
#include "watcher/key_fights.h"

#include <array>
#include <vector>

#include "support/logging.h"
#include "watcher/difficulty.h"
#include "watcher/parser.h"
#include "watcher/session_tasks.h"
#include "watcher/timestamp.h"

namespace quillmar::watcher {
namespace {

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// Names are compared exactly, so only these eight event names count as damage and can start or
// join a trash pull.
bool is_damage_event(std::string_view name) {
  return name == "SWING_DAMAGE" || name == "RANGE_DAMAGE" || name == "SPELL_DAMAGE" ||
         name == "DAMAGE_SPLIT" || name == "DAMAGE_SHIELD" || name == "SWING_DAMAGE_LANDED" ||
         name == "ENVIRONMENTAL_DAMAGE" || name == "SPELL_PERIODIC_DAMAGE";
}

// The unit a damage or death line names as its target: fields 4 and 5 (GUID, quoted
// name), after the source's four.
struct TargetUnit {
  std::string_view guid;
  std::string_view name;
};

// Damage lines need 8 fields; death lines carry the dead unit where damage lines carry
// their target, so they need its two fields.
constexpr std::size_t kDamageFields = 8;
// Six fields reach indices 4 and 5. The array in enemy_target is sized by kDamageFields, so no
// caller may ask for more than 8.
constexpr std::size_t kDeathFields = 6;

// Splits only the first `needed` fields. It gives nullopt when the line has no parameters, has
// fewer fields than needed, or has a target GUID that is not an enemy's. The returned views point
// into `line` and must not outlive it.
std::optional<TargetUnit> enemy_target(std::string_view line, std::size_t needed) {
  const auto params = event_params_of(line);
  if (!params)
    return std::nullopt;
  std::array<std::string_view, kDamageFields> fields;
  // For example, a death line with only 5 parameter fields returns nullopt here and is ignored.
  if (split_field_views(*params, std::span(fields.data(), needed)) < needed)
    return std::nullopt;
  if (!PullTracker::is_enemy_guid(fields[4]))
    return std::nullopt;
  return TargetUnit{fields[4], trim_quotes(fields[5])};
}

// One PullEnded per closed pull, in the order the tracker closed them. The enemy count is narrowed
// to int32.
void emit_pulls_ended(const IntakeHandles& handles, const std::vector<Pull>& closed) {
  for (const Pull& pull : closed) {
    emit_session_event(handles,
                       PullEnded{pull.pull_index, static_cast<std::int32_t>(pull.enemy_count()),
                                 pull.duration_ms()});
  }
}

}  // namespace

// A failed parse is cached as 0, so a line with an unreadable timestamp is parsed at most once.
// value_ is mutable so that this const getter can fill it.
std::int64_t LineTime::get() const {
  if (!value_)
    value_ = parse_log_timestamp(line_, clock_).value_or(0);
  return *value_;
}

void track_key_line(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line,
                    const LineTime& time) {
  const auto& handles = call.handles;
  const bool damage = is_damage_event(line.name);
  const bool death = !damage && line.name == "UNIT_DIED";

  // The pulls closed under the tracker lock are collected here and announced only after that
  // lock's scope ends.
  std::vector<Pull> closed;
  bool announce = true;
  {
    auto tracker = handles.tracker->lock();
    // During a boss fight every line, whatever its kind, goes into the boss pull and nothing is
    // announced.
    if (tracker->boss_pull_running()) {
      tracker->add_boss_pull_line(time.get(), line.text);
      return;
    }
    // Split only now: during a boss fight the target does not matter.
    std::optional<TargetUnit> target;
    if (damage || death)
      target = enemy_target(line.text, damage ? kDamageFields : kDeathFields);
    if (!target)
      return;
    const std::int64_t t = time.get();
    if (damage) {
      if (tracker->start_or_join_pull(t, target->guid, target->name, line.text))
        log()->debug("New enemy engaged: {}", target->name);
      // Each closed pull has taken the next upload index already.
      closed = tracker->close_idle_pulls(t);
      // Until the key's live session is known its trash pulls are not announced.
      announce = std::get<MythicPlus>(*state).session_id.has_value();
    } else if (auto pull = tracker->record_enemy_death(t, target->guid, line.text)) {
      closed.push_back(std::move(*pull));
    }
  }
  if (announce)
    emit_pulls_ended(handles, closed);
}

void boss_encounter_start(IntakeCall& call, support::Locked<WatcherState>& state,
                          const EventLine& line, const LineTime& time) {
  const auto encounter = parse_encounter_start(line.text);
  if (!encounter)
    return;
  const auto& handles = call.handles;
  const auto& key = std::get<MythicPlus>(*state);
  log()->info("M+ boss encounter started: {} (session_id: {}) - closing active trash pulls",
              encounter->encounter_name, diagnostic_text(key.session_id));
  // The tracker lock taken in this expression is released before the events below are emitted, and
  // taken again for the boss pull.
  const auto closed = handles.tracker->lock()->close_all_pulls();
  emit_pulls_ended(handles, closed);
  {
    const std::int64_t t = time.get();
    auto tracker = handles.tracker->lock();
    // The marker lines are added after the encounter line, with the same time, while both locks
    // are held in the order tracker then world_markers.
    tracker->start_boss_pull(t, encounter->encounter_name, line.text);
    auto markers = handles.world_markers->lock();
    for (const auto& [id, marker_line] : *markers)
      tracker->add_boss_pull_line(t, marker_line);
  }
  emit_session_event(handles,
                     EncounterStarted{encounter->encounter_name, encounter->encounter_id,
                                      std::string(difficulty_name(encounter->difficulty_id)),
                                      encounter->group_size});
}

void boss_encounter_end(IntakeCall& call, support::Locked<WatcherState>& state,
                        const EventLine& line, const LineTime& time) {
  const auto end = parse_encounter_end(line.text);
  if (!end)
    return;
  const auto& handles = call.handles;
  const auto& key = std::get<MythicPlus>(*state);
  // A missing fight time becomes 0 ms, both in the log and in EncounterEnded.
  const std::int64_t duration_ms = end->fight_time_ms.value_or(0);
  log()->info("M+ boss encounter {}: {}ms (session_id: {})", end->success ? "KILLED" : "WIPED",
              duration_ms, diagnostic_text(key.session_id));
  auto closed = handles.tracker->lock()->close_boss_pull(time.get(), line.text);
  // Without an open boss pull only a warning is logged; EncounterEnded is still emitted below.
  if (!closed) {
    log()->warn("ENCOUNTER_END received but no boss pull was active - was ENCOUNTER_START missed?");
  } else {
    log()->info("Boss pull closed with {} lines", closed->lines.size());
    // The upload is named after the pull's first enemy, or "Boss" when it has no enemy names.
    std::string name = closed->enemy_names.empty() ? "Boss" : closed->enemy_names.front();
    const auto settings = settings_copy(handles);
    // When no settings copy is available, live analysis is treated as off.
    if (!settings || !settings->live_analysis_enabled) {
      log()->info("Live analysis disabled - skipping boss upload");
    } else if (uploads_paused(handles)) {
      send_activity(handles, uploads_paused_entry(name));
    } else if (!key.session_id) {
      log()->warn("Boss upload skipped - session_id is None (API call may still be in progress)");
    } else {
      // The index is taken whether or not the upload can be spawned.
      const std::int32_t index = handles.tracker->lock()->take_upload_index();
      // When backend_tasks gives null, nothing is uploaded and the index taken above stays used.
      if (auto* tasks = backend_tasks(handles)) {
        tasks->upload_mplus_boss_encounter_task(EncounterUpload{
            .app = handles.app_handle,
            .session_id = *key.session_id,
            .encounter_name = std::move(name),
            .encounter_idx = index,
            .lines = std::move(closed->lines),
            .api_client = handles.api_client_handle,
        });
      }
    }
  }
  // The key's encounters are reported by the tracker's boss pull, which knows no name.
  emit_session_event(handles, EncounterEnded{"Boss", 0, end->success, duration_ms});
}

}  // namespace quillmar::watcher
