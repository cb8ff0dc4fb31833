#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/watcher_state.h"

namespace quillmar::backend {
struct ApiClient;
}

// The one door through which the session logic starts backend and upload work. The
// line worker never waits for the network: each member spawns one task on the runtime
// and returns at once. The arguments are owned copies and shared handles; nothing
// refers back into the line worker. The spawners hold the session-state lock while
// they call in, so a member must not wait for that lock itself.
//
// Apart from `grace_period_timer_task`, members are called only while an ApiClient
// handle is present (`backend_tasks` in intake_context.h gives the runner on that
// condition).
namespace quillmar::watcher {

// A live session for a raid or dungeon that has just begun.
struct RaidLiveSessionStart {
  std::string instance_type;  // "raid" or "dungeon"
  std::string zone_name;      // the zone's, or "Raid" / "Dungeon" for one begun by an encounter
  std::int32_t zone_id = 0;
  // The id is stored only into this session (a Raid of this serial); any other state
  // means the new live session is orphaned and is completed at once.
  SessionSerial serial = 0;
  support::Shared<backend::ApiClient> api_client;
  support::Shared<WatcherState> session_state;
};

// A live session for a key that has just begun (instance type "mythic_plus").
struct MplusLiveSessionStart {
  std::string dungeon_name;  // sent as the zone name
  std::int32_t zone_id = 0;
  // The id is stored only into a MythicPlus of this serial; otherwise the new live
  // session is completed at once.
  SessionSerial serial = 0;
  support::Shared<backend::ApiClient> api_client;
  support::Shared<WatcherState> session_state;
};

// Completes a live session; without an id nothing is sent.
struct LiveSessionCompletion {
  std::optional<std::string> session_id;
  support::Shared<backend::ApiClient> api_client;
};

// One encounter's lines for live analysis: the log header, then the encounter's lines.
struct EncounterUpload {
  shell::AppHandle app;
  std::string session_id;
  std::string encounter_name;
  std::int32_t encounter_idx = 0;
  std::vector<std::string> lines;
  support::Shared<backend::ApiClient> api_client;
};

// The timer of a paused raid. When it runs out it ends the raid only if the state still
// holds the paused raid it was started for; ending goes through take_final_raid_log
// (session_end.h) under the session-state lock, so the intake, this timer and the
// end command can never end one session twice.
struct GracePeriodTimer {
  // Its session state, raid buffer, optional ApiClient and settings handles, optional
  // application handle and the uploads-paused flag are the ones it uses.
  IntakeHandles handles;
  std::uint64_t grace_period_ms = 0;
  std::string label;  // "Raid"
  std::string zone_name;
  std::optional<std::string> session_id;
  std::int32_t encounter_count = 0;  // reported when the backend answers none
  SessionSerial serial = 0;          // the paused raid's session
  std::int64_t paused_at = 0;        // the pause it was started for (PausedRaid::paused_at)
};

// Everything the upload of an ended raid or dungeon needs, taken when it ended
// (take_final_raid_log). The flags are the settings' at that moment, each notification
// flag already combined with `notificationsEnabled`; without a settings handle:
// automatic upload on, private, no guilds, no notifications.
struct FinalRaidLog {
  shell::AppHandle app;
  std::optional<std::string> session_id;
  std::vector<std::string> guild_ids;
  std::string label;  // "Raid" or "Dungeon"
  // The session's log: these, then the raid buffer's file, handed over when the session
  // ended (take_session_buffer_file; absent when the buffer kept no file). The task owns
  // the file from here on: it compresses it for the upload, off every lock, and deletes it.
  std::vector<std::string> header_lines;
  std::optional<std::filesystem::path> buffer_file;
  std::string zone_name;
  support::Shared<backend::ApiClient> api_client;
  std::uint64_t line_count = 0;  // the lines the raid buffer took
  // Set when the buffer lost lines (SessionBuffer::lost_write): the log is not uploaded,
  // the user is told why, and the live session is still completed.
  std::optional<std::string> lost_write;
  std::int32_t encounter_count = 0;  // encounters ended in the session
  bool auto_upload = true;
  bool is_public = false;
  bool notify_on_upload_success = false;
  bool notify_on_upload_failure = false;
  bool notify_on_run_complete = false;
  // Uploads were paused: `auto_upload` is false and the user was told why already.
  bool uploads_paused = false;
  SessionSerial serial = 0;
};

// A key's whole log, uploaded when the key ended with automatic upload on. Its lines
// stay in the key's buffer file, which the task owns from here on and deletes once the
// upload is done, whatever its outcome (upload_mplus_log leaves it to the caller).
// The flags are the settings' when the key ended, each notification flag already
// combined with `notificationsEnabled`; without a settings handle: private, no guilds,
// no notifications.
struct MplusLogUpload {
  shell::AppHandle app;
  std::string dungeon_name;
  // The key's lines: these, then the buffer file's (upload::KeyLog).
  std::vector<std::string> header_lines;
  // Taken from the buffer (take_session_buffer_file); absent when the buffer kept no
  // file, and then the key's lines are the header lines alone.
  std::optional<std::filesystem::path> buffer_file;
  // The key's lines: the header lines and the lines buffered (what "M+ log uploaded:
  // <id> (<n> lines)" reports).
  std::uint64_t line_count = 0;
  // Set when the buffer lost lines (SessionBuffer::lost_write): the log is not uploaded
  // and the user is told why, as for a failed upload.
  std::optional<std::string> lost_write;
  std::optional<std::string> session_id;
  std::vector<std::string> guild_ids;
  support::Shared<backend::ApiClient> api_client;
  std::int32_t key_level = 0;
  bool timed = false;
  bool is_public = false;
  bool notify_on_upload_success = false;
  bool notify_on_upload_failure = false;
  SessionSerial serial = 0;  // the ended key's session
};

class SessionTasks {
 public:
  virtual ~SessionTasks() = default;

  // ----- live sessions -----
  // A raid or dungeon began: from a zone, from an encounter while idle, or another
  // instance entered while a raid was paused.
  virtual void start_raid_live_session_task(RaidLiveSessionStart start) = 0;
  // A key began while idle.
  virtual void start_mplus_live_session_task(MplusLiveSessionStart start) = 0;
  // A key began while a raid or dungeon ran or was paused.
  virtual void start_mplus_live_session_after_raid_task(MplusLiveSessionStart start) = 0;
  // A new key replaced a running one.
  virtual void start_next_mplus_live_session_task(MplusLiveSessionStart start) = 0;
  // A key interrupted a running raid or dungeon (its id is always present).
  virtual void complete_raid_session_task(LiveSessionCompletion completion) = 0;
  // A new key replaced a running key (its id is always present).
  virtual void complete_previous_session_task(LiveSessionCompletion completion) = 0;
  // A key ended with automatic upload off.
  virtual void complete_mplus_session_task(LiveSessionCompletion completion) = 0;

  // ----- uploads -----
  // A raid or dungeon encounter ended with live analysis on and the session id known.
  virtual void upload_encounter_task(EncounterUpload upload) = 0;
  // A boss pull of a key closed with live analysis on and the key's id known.
  virtual void upload_mplus_boss_encounter_task(EncounterUpload upload) = 0;
  // A raid was paused; spawned also without an ApiClient handle.
  virtual void grace_period_timer_task(GracePeriodTimer timer) = 0;
  // A raid or dungeon ended (finalize_raid_session).
  virtual void upload_final_raid_log_task(FinalRaidLog log) = 0;
  // A key ended with automatic upload on.
  virtual void upload_mplus_log_task(MplusLogUpload upload) = 0;
};

}  // namespace quillmar::watcher
