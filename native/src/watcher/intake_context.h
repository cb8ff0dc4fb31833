#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/settings.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "watcher/pull_tracker.h"
#include "watcher/session_buffer.h"
#include "watcher/session_events.h"
#include "watcher/watcher_services.h"
#include "watcher/watcher_state.h"
#include "watcher/wow_flavor.h"

namespace quillmar::backend {
struct ApiClient;
}

// What the line intake, the session handlers and the session tasks work with: the
// watcher's shared handles as one bundle, what one call of the intake fixes at its
// start, one event line, and the small steps every handler shares.
namespace quillmar::watcher {

// The standing world markers: for each marker id the whole line that placed it.
using WorldMarkers = std::map<std::int32_t, std::string>;

// Where the intake stopped inside a line longer than it keeps, whose end the game had
// not written yet: the position stored for `file` lies inside that line, and the next
// call goes on skipping it from there rather than reading it again from its start.
struct OverlongLine {
  std::filesystem::path file;
  std::uint64_t position = 0;

  friend bool operator==(const OverlongLine&, const OverlongLine&) = default;
};

// Which buffers take the header line of `file` when the intake reads it: a switch to a
// file whose header the game had not written yet keeps the buffers' header lines until
// then. While idle all three take it; during a session the running session's buffer
// (the Mythic+ one for a key, the raid one for a raid), as the switch would have set it.
struct AwaitedHeader {
  enum class Buffers { kAll, kMythicPlus, kRaid };

  std::filesystem::path file;
  Buffers buffers = Buffers::kAll;

  friend bool operator==(const AwaitedHeader&, const AwaitedHeader&) = default;
};

// The watcher's shared handles as the line worker holds them (LogWatcher::
// intake_handles()). Copying the bundle copies handles, never values. Each member has
// its own lock. Lock order: the ApiClient, then `session_state`, then any one of the
// others; nested holds besides: `current_path` before `byte_position`, `overlong_line`
// and `awaited_header`, the encounter buffer before `world_markers`, `tracker` before
// `world_markers` and before the Mythic+ buffer. The file switch, and the intake when it
// takes an awaited header, hold `current_path` while they take, one at a time,
// `session_state`, `byte_position`, `awaited_header`, `advanced_logging` and the
// buffers: nothing that holds one of those may wait for `current_path`.
struct IntakeHandles {
  // The file the workers follow; the intake stores its position only while it is
  // still the file it read.
  support::Shared<std::optional<std::filesystem::path>> current_path;
  support::Shared<std::uint64_t> byte_position;
  support::Shared<std::optional<OverlongLine>> overlong_line;
  support::Shared<std::optional<AwaitedHeader>> awaited_header;
  support::Shared<backend::ApiClient> api_client_handle;    // null until wired
  support::Shared<model::SettingsManager> settings_handle;  // null until wired
  support::Shared<WatcherState> session_state;
  support::Shared<bool> advanced_logging;
  shell::AppHandle app_handle;  // null until the setup hook stored it
  support::Shared<SessionBuffer> mplus_buffer;
  support::Shared<SessionBuffer> encounter_buffer;
  support::Shared<SessionBuffer> raid_buffer;
  support::Shared<PullTracker> tracker;
  support::Shared<WorldMarkers> world_markers;
  support::Shared<WowFlavor> current_flavor;
  // Set while the user paused uploads: session logs and live encounter uploads are held
  // back as if automatic upload and live analysis were off.
  support::Shared<bool> is_paused;
  support::Shared<SessionSerial> last_session_serial;
  std::shared_ptr<const WatcherServices> services;  // required
};

// The wall clock read at most once per call, for line times whose date has no year
// (they take the current year). Waits and the steady clock pass through.
class CallClock final : public support::Clock {
 public:
  explicit CallClock(support::Clock& clock) : clock_(clock) {}

  std::int64_t now_utc_ms() const override;
  support::Millis steady() const override { return clock_.steady(); }
  bool sleep_until(support::Millis deadline, std::stop_token stop = {}) override {
    return clock_.sleep_until(deadline, std::move(stop));
  }

 private:
  support::Clock& clock_;
  mutable std::optional<std::int64_t> now_;
};

// What one call of the intake fixed at its start.
struct IntakeCall {
  IntakeCall(const IntakeHandles& handles, const std::filesystem::path& path, WowFlavor flavor)
      : handles(handles),
        services(*handles.services),
        path(path),
        flavor(flavor),
        line_clock(handles.services->clock) {}

  const IntakeHandles& handles;
  const WatcherServices& services;
  // The file being read; the advanced-logging gate reads its first lines.
  const std::filesystem::path& path;
  // The flavor read at the start of the call, used for every line of it.
  WowFlavor flavor;
  // For parse_log_timestamp: line times read no clock per line.
  CallClock line_clock;
  // Advanced logging is known to be on, so COMBATANT_INFO lines need no search.
  bool advanced_logging_seen = false;
  // The buffers wait for this file's header line (AwaitedHeader).
  bool header_awaited = false;
};

// One event line of the file.
struct EventLine {
  std::string_view text;  // as read, without its line end
  std::string_view name;  // the event name; empty when the line has none
  // The byte position just after the line (its line end included).
  std::uint64_t end_position = 0;
};

// ----- steps every handler shares -----

// Builds the event (its time from the UTC clock) and emits it, only when the
// application handle is present; a failure to emit is dropped.
void emit_session_event(const IntakeHandles& handles, ClientEventKind kind);
// Sends the activity entry when the application handle is present.
void send_activity(const IntakeHandles& handles, ActivityLogEntry entry);
// A copy of the settings, or nullopt without a settings handle (the caller then uses
// its defaults).
std::optional<model::AppSettings> settings_copy(const IntakeHandles& handles);
// Whether the user paused uploads.
bool uploads_paused(const IntakeHandles& handles);
// The serial for a session that begins now.
SessionSerial next_session_serial(const IntakeHandles& handles);
// The task runner when both it and an ApiClient handle are present (the condition of
// every spawn but the grace-period timer's); else null.
SessionTasks* backend_tasks(const IntakeHandles& handles);
BufferFiles buffer_files(const IntakeHandles& handles);

// Starts the buffer afresh (create_session_buffer) and writes `first_line` into it.
void begin_buffer(const support::Shared<SessionBuffer>& buffer, BufferKind kind,
                  const IntakeHandles& handles, std::string_view first_line);
// Writes one line under the buffer's lock.
void write_to_buffer(const support::Shared<SessionBuffer>& buffer, std::string_view line);

// "Uploads paused - <what> not uploaded" (level "info"): an upload held back while the
// user paused uploads.
ActivityLogEntry uploads_paused_entry(std::string_view what);

}  // namespace quillmar::watcher
