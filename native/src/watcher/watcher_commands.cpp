#include "watcher/watcher_commands.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <variant>

#include "support/logging.h"
#include "support/utf8.h"
#include "watcher/log_watcher_start.h"
#include "watcher/session_end.h"

namespace quillmar::watcher {
namespace {

using support::json::Json;

auto command_log() {
  return support::logger(support::targets::kLib);
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::uint64_t line_count(const support::Shared<SessionBuffer>& buffer) {
  return buffer->lock()->line_count;
}

Json session_fields(const LogWatcher& watcher, const WatcherState& state, std::int64_t now_utc_ms) {
  Json status;
  if (const auto* key = std::get_if<MythicPlus>(&state)) {
    status["state"] = "mythic_plus";
    status["sessionId"] = optional_text(key->session_id);
    status["dungeonName"] = key->dungeon_name;
    status["keyLevel"] = key->key_level;
    status["lineCount"] = line_count(watcher.mplus_buffer);
  } else if (const auto* raid = std::get_if<Raid>(&state)) {
    status["state"] = "raid";
    status["sessionId"] = optional_text(raid->session_id);
    status["zoneName"] = raid->zone_name;
    status["encounterCount"] = raid->encounter_idx;
    status["inEncounter"] = raid->current_encounter.has_value();
    status["currentEncounter"] =
        raid->current_encounter ? Json(raid->current_encounter->encounter_name) : Json(nullptr);
    status["lineCount"] = line_count(watcher.raid_buffer);
    status["isDungeon"] = raid->is_dungeon;
  } else if (const auto* paused = std::get_if<PausedRaid>(&state)) {
    status["state"] = "paused_raid";
    status["sessionId"] = optional_text(paused->session_id);
    status["zoneName"] = paused->zone_name;
    status["encounterCount"] = paused->encounter_idx;
    status["lineCount"] = line_count(watcher.raid_buffer);
    status["pausedAt"] = paused->paused_at;
    status["gracePeriodMs"] = paused->grace_period_ms;
    const std::int64_t remaining = paused->paused_at + paused->grace_period_ms - now_utc_ms;
    status["remainingMs"] = static_cast<std::uint64_t>(std::max<std::int64_t>(remaining, 0));
    status["isDungeon"] = paused->is_dungeon;
  } else {
    status["state"] = "idle";
  }
  return status;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.lexically_normal() == b.lexically_normal())
    return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

// The watch follows `log_path` now: the file a file switch moved it to counts, not the
// one it was started on.
bool already_following(const LogWatcher& watcher, const std::filesystem::path& log_path) {
  if (!watcher.is_watching)
    return false;
  const auto current = watcher.current_path->snapshot();
  return current && same_file(*current, log_path);
}

void set_paused(const support::Shared<LogWatcher>& watcher, bool paused) {
  const auto held = watcher->lock();
  *held->is_paused->lock() = paused;
  support::logger(support::targets::kLogWatcher)->info(paused ? "Replay paused" : "Replay resumed");
}

}  // namespace

support::Result<void> start_watching(const support::Shared<LogWatcher>& watcher,
                                     const std::filesystem::path& log_path) {
  command_log()->info("Starting log watching: {}", support::utf8_lossy(log_path.native()));
  const auto held = watcher->lock();
  return start_log_watcher(*held, log_path);
}

support::Result<void> auto_start_watching(const support::Shared<LogWatcher>& watcher,
                                          const std::filesystem::path& log_path) {
  const auto held = watcher->lock();
  if (already_following(*held, log_path)) {
    command_log()->info("Already watching {} - the watch and its session go on",
                        support::utf8_lossy(log_path.native()));
    return {};
  }
  return start_log_watcher(*held, log_path);
}

void stop_watching(const support::Shared<LogWatcher>& watcher) {
  command_log()->info("Stopping log watching");
  const auto held = watcher->lock();
  stop_log_watcher(*held);
}

support::Result<void> end_session(const support::Shared<LogWatcher>& watcher) {
  command_log()->info("Ending session manually");
  const auto held = watcher->lock();
  const auto handles = held->intake_handles();
  // Decided and finalized under one hold, so that the line worker and the grace timer
  // cannot end the same session as well.
  auto state = handles.session_state->lock();
  const char* what = std::holds_alternative<Raid>(*state)         ? "raid"
                     : std::holds_alternative<PausedRaid>(*state) ? "paused raid"
                                                                  : nullptr;
  if (what == nullptr)
    return support::fail("No active raid session to end");
  const auto& session_id = std::holds_alternative<Raid>(*state)
                               ? std::get<Raid>(*state).session_id
                               : std::get<PausedRaid>(*state).session_id;
  support::logger(support::targets::kLogWatcher)
      ->info("Manually ending {} session: {}", what, diagnostic_text(session_id));
  finalize_raid_session(state, handles);
  return {};
}

void pause_uploads(const support::Shared<LogWatcher>& watcher) {
  command_log()->info("Pausing automatic uploads");
  set_paused(watcher, true);
}

void resume_uploads(const support::Shared<LogWatcher>& watcher) {
  command_log()->info("Resuming automatic uploads");
  set_paused(watcher, false);
}

Json get_watcher_status(const support::Shared<LogWatcher>& watcher, const support::Clock& clock) {
  const auto held = watcher->lock();
  return watcher_status(*held, clock);
}

Json watcher_status(const LogWatcher& watcher, const support::Clock& clock) {
  const WatcherState state = watcher.session_state->snapshot();
  const bool advanced_logging = *watcher.advanced_logging->lock();
  const bool replaying = *watcher.is_replaying->lock();
  const bool paused = *watcher.is_paused->lock();
  const auto since_activity = clock.steady() - *watcher.last_activity->lock();

  Json status = session_fields(watcher, state, clock.now_utc_ms());
  status["hasAdvancedLogging"] = advanced_logging;
  status["isPaused"] = paused;
  status["isReplaying"] = replaying;
  status["lastActivitySecs"] = static_cast<std::uint64_t>(std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_activity).count(), 0));
  return status;
}

}  // namespace quillmar::watcher
