/*
 * Implements the watcher's commands on the shared LogWatcher handle: starting, automatic starting,
 * stopping, ending a session by hand, pausing and resuming uploads, and building the status
 * object. Each public command other than watcher_status locks the handle for its whole run. The
 * automatic start asks take_up whether the running watch can go on as it is, go on after switching
 * to a newer log in the same folder, or must be restarted through start_log_watcher. end_session
 * holds the session state from its check through finalize_raid_session. The status joins a
 * snapshot of the state, with its per-state fields from session_fields, to the shared flags, each
 * read under its own lock.
 */
#include "watcher/watcher_commands.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <variant>

#include <sys/stat.h>

#include "support/files.h"
#include "support/logging.h"
#include "support/utf8.h"
#include "watcher/combat_logs.h"
#include "watcher/file_switch_worker.h"
#include "watcher/log_watcher_start.h"
#include "watcher/session_end.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;
using support::json::Json;

auto command_log() {
  return support::logger(support::targets::kLib);
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The buffer is locked only long enough to read its count.
std::uint64_t line_count(const support::Shared<SessionBuffer>& buffer) {
  return buffer->lock()->line_count;
}

// A key's line count comes from mplus_buffer, while raids and paused raids read raid_buffer;
// now_utc_ms is used only for a paused raid's remaining grace time.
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
    // Example: paused_at 1000, grace 300000 and now 250000 give 51000; past the deadline the
    // difference is negative and is clamped to 0 before the unsigned cast, which would otherwise
    // wrap.
    const std::int64_t remaining = paused->paused_at + paused->grace_period_ms - now_utc_ms;
    status["remainingMs"] = static_cast<std::uint64_t>(std::max<std::int64_t>(remaining, 0));
    status["isDungeon"] = paused->is_dungeon;
  } else {
    status["state"] = "idle";
  }
  return status;
}

// How the automatic start takes up the log it chose.
enum class Takeover { kKeep, kSwitched, kRestart };

// Compares modification times lexicographically, seconds then nanoseconds; equal times are not
// newer.
bool newer(const struct stat& a, const struct stat& b) {
  return std::tie(a.st_mtim.tv_sec, a.st_mtim.tv_nsec) >
         std::tie(b.st_mtim.tv_sec, b.st_mtim.tv_nsec);
}

// The running watch goes on when both folder watches still see the folder and the chosen
// log is the file at the followed path (a file switch may have moved it from the one it
// was started on), or a newer log in that folder, which the game has made and the
// file-switch worker not taken yet: then it switches to it as that worker would. The
// current path is held from the comparison to the switch, so that the worker, racing
// for the same log, makes that switch before or not at all.
Takeover take_up(const LogWatcher& watcher, const fs::path& log_path) {
  // A stopped watch, or one whose folder watches are missing or no longer alive, cannot go on.
  if (!watcher.is_watching || !watcher.change_watcher || !watcher.creation_watcher ||
      !watcher.change_watcher->alive() || !watcher.creation_watcher->alive())
    return Takeover::kRestart;
  struct stat chosen;
  // A missing path, or one that is not a regular file, is left to a restart.
  if (::stat(log_path.c_str(), &chosen) != 0 || !S_ISREG(chosen.st_mode))
    return Takeover::kRestart;
  const IntakeHandles handles = watcher.intake_handles();
  auto current = handles.current_path->lock();
  // With no followed path there is no watch to continue.
  if (!*current)
    return Takeover::kRestart;
  struct stat followed;
  // The followed path may no longer exist; followed_there then skips both the identity test and
  // the age test below.
  const bool followed_there = ::stat((*current)->c_str(), &followed) == 0;
  // The same identity means the chosen path names the followed file, even when it is spelled
  // differently.
  if (followed_there && support::identity_of(followed) == support::identity_of(chosen))
    return Takeover::kKeep;

  const fs::path folder = (*current)->parent_path();
  // The chosen log needs a combat-log file name and must sit in the followed folder, compared by
  // identity so that different spellings of one folder match; a folder that cannot be identified
  // forces a restart.
  const auto folder_identity = support::identity_of(folder);
  if (!is_combat_log_file_name(log_path.filename().native()) || !folder_identity ||
      folder_identity != support::identity_of(log_path.parent_path()))
    return Takeover::kRestart;
  // A log no newer than a followed file that still exists is not switched to; the watch restarts
  // on it instead.
  if (followed_there && !newer(chosen, followed))
    return Takeover::kRestart;
  // Named as the folder watches name the folder's entries, which the workers compare
  // with the current path.
  command_log()->info("Newer log {} in the watched folder - the watch and its session go on",
                      support::utf8_lossy(log_path.native()));
  // A false result from switch_log_file leaves the watch as it was, reported as kept.
  return switch_log_file(current, folder / log_path.filename(), handles) ? Takeover::kSwitched
                                                                         : Takeover::kKeep;
}

void set_paused(const support::Shared<LogWatcher>& watcher, bool paused) {
  // The handle stays locked while the flag is set, so no other command runs in between.
  const auto held = watcher->lock();
  *held->is_paused->lock() = paused;
  support::logger(support::targets::kLogWatcher)->info(paused ? "Replay paused" : "Replay resumed");
}

}  // namespace

support::Result<void> start_watching(const support::Shared<LogWatcher>& watcher,
                                     const std::filesystem::path& log_path) {
  command_log()->info("Starting log watching: {}", support::utf8_lossy(log_path.native()));
  // The start runs under the handle's lock, so no other command runs in between.
  const auto held = watcher->lock();
  return start_log_watcher(*held, log_path);
}

support::Result<void> auto_start_watching(const support::Shared<LogWatcher>& watcher,
                                          const std::filesystem::path& log_path) {
  // take_up runs under the same hold as any restart, so its decision cannot go stale before
  // start_log_watcher.
  const auto held = watcher->lock();
  switch (take_up(*held, log_path)) {
    case Takeover::kKeep:
      command_log()->info("Already watching {} - the watch and its session go on",
                          support::utf8_lossy(log_path.native()));
      return {};
    case Takeover::kSwitched:
      // take_up has already logged the switch.
      return {};
    case Takeover::kRestart:
      break;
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
  // An Idle or MythicPlus state has no session that this command ends, so a running key is left
  // alone.
  const char* what = std::holds_alternative<Raid>(*state)         ? "raid"
                     : std::holds_alternative<PausedRaid>(*state) ? "paused raid"
                                                                  : nullptr;
  if (what == nullptr)
    return support::fail("No active raid session to end");
  // This reference into the locked state is used only for the log line, before
  // finalize_raid_session takes the state.
  const auto& session_id = std::holds_alternative<Raid>(*state)
                               ? std::get<Raid>(*state).session_id
                               : std::get<PausedRaid>(*state).session_id;
  support::logger(support::targets::kLogWatcher)
      ->info("Manually ending {} session: {}", what, diagnostic_text(session_id));
  // The held state lock itself is passed on, so the session ends under the same hold that checked
  // it.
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
  // The snapshot is a copy, so the state lock is not held while the JSON is built.
  const WatcherState state = watcher.session_state->snapshot();
  const bool advanced_logging = *watcher.advanced_logging->lock();
  const bool replaying = *watcher.is_replaying->lock();
  const bool paused = *watcher.is_paused->lock();
  // A negative gap is clamped to 0 seconds below before the unsigned cast.
  const auto since_activity = clock.steady() - *watcher.last_activity->lock();

  // The per-state fields come first, and the shared flags are then added for every state.
  Json status = session_fields(watcher, state, clock.now_utc_ms());
  status["hasAdvancedLogging"] = advanced_logging;
  status["isPaused"] = paused;
  status["isReplaying"] = replaying;
  status["lastActivitySecs"] = static_cast<std::uint64_t>(std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_activity).count(), 0));
  return status;
}

}  // namespace quillmar::watcher
