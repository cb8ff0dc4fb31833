#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/folder_watcher.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/pull_tracker.h"
#include "watcher/session_buffer.h"
#include "watcher/watcher_services.h"
#include "watcher/watcher_state.h"
#include "watcher/wow_flavor.h"

namespace quillmar::model {
struct SettingsManager;
}
namespace quillmar::backend {
struct ApiClient;
}

namespace quillmar::watcher {

// The one combat-log watcher. It lives behind its own lock (the outer lock, taken by
// the commands and the start and stop); its plain members are touched only under it.
// Its shared members have locks of their own: the workers and tasks hold copies of
// their handles (intake_handles()) and never take the outer lock. A holder of the
// outer lock may take any inner one, never the other way round.
struct LogWatcher {
  LogWatcher() = default;
  // Ends what a running watch started (stop_log_watcher without touching the session).
  ~LogWatcher();
  LogWatcher(const LogWatcher&) = delete;
  LogWatcher& operator=(const LogWatcher&) = delete;

  // Dropping a folder watcher closes its channel, which ends the worker reading it.
  std::unique_ptr<platform::FolderWatcher> change_watcher;    // feeds the line worker
  std::unique_ptr<platform::FolderWatcher> creation_watcher;  // feeds the file-switch worker
  // Stored once by the setup hook; every event and activity entry needs it.
  shell::AppHandle app_handle;
  std::optional<std::filesystem::path> log_path;  // the file named at the last start
  support::Shared<std::uint64_t> byte_position = support::make_shared_guarded<std::uint64_t>(0);
  // Set by the intake while its position lies inside an overlong line.
  support::Shared<std::optional<OverlongLine>> overlong_line =
      support::make_shared_guarded<std::optional<OverlongLine>>();
  // Set by a switch to a file without its header yet; cleared when the intake reads it.
  support::Shared<std::optional<AwaitedHeader>> awaited_header =
      support::make_shared_guarded<std::optional<AwaitedHeader>>();
  support::Shared<WatcherState> session_state = support::make_shared_guarded<WatcherState>();
  support::Shared<bool> advanced_logging = support::make_shared_guarded<bool>(false);
  support::Shared<SessionBuffer> mplus_buffer = support::make_shared_guarded<SessionBuffer>();
  support::Shared<SessionBuffer> encounter_buffer = support::make_shared_guarded<SessionBuffer>();
  support::Shared<SessionBuffer> raid_buffer = support::make_shared_guarded<SessionBuffer>();
  support::Shared<std::optional<std::filesystem::path>> current_path =
      support::make_shared_guarded<std::optional<std::filesystem::path>>();
  support::Shared<PullTracker> tracker = support::make_shared_guarded<PullTracker>();
  support::Shared<bool> is_replaying = support::make_shared_guarded<bool>(false);
  support::Shared<bool> is_paused = support::make_shared_guarded<bool>(false);
  // The steady time of the last modification of the current file; the time the
  // services were wired until then.
  support::Shared<support::Millis> last_activity = support::make_shared_guarded<support::Millis>(0);
  support::Shared<bool> inactivity_warned = support::make_shared_guarded<bool>(false);
  support::Shared<WorldMarkers> world_markers = support::make_shared_guarded<WorldMarkers>();
  support::Shared<WowFlavor> current_flavor =
      support::make_shared_guarded<WowFlavor>(WowFlavor::kRetail);
  // Both stored once by the start-up task that wires the watcher; null until then.
  support::Shared<backend::ApiClient> api_client_handle;
  support::Shared<model::SettingsManager> settings_handle;
  bool is_watching = false;
  // Made by each start, cleared by the stop; null before the first start.
  support::Shared<bool> inactivity_check_running;
  // The blocking workers of the running watch; the stop joins them once their folder
  // watchers are dropped. Not joinable while no watch runs.
  std::thread line_worker;
  std::thread file_switch_worker;
  // Wakes the running watch's inactivity check, so that a stop ends it at once rather
  // than at its next tick.
  std::stop_source inactivity_check_wake{std::nostopstate};
  // The last serial handed to a session; kept for the program's life, so that a task
  // of an earlier watch never mistakes a later session for its own.
  support::Shared<SessionSerial> last_session_serial =
      support::make_shared_guarded<SessionSerial>(0);
  // Null until the application core wires the watcher (wire_services).
  std::shared_ptr<const WatcherServices> services;

  // Drops both folder watchers (which ends the workers), joins the workers and ends the
  // inactivity check. The session and the buffers are left alone.
  void end_watch();

  // Stores the services and takes their clock's present as the last activity.
  void wire_services(std::shared_ptr<const WatcherServices> wired);

  // Copies of the shared handles, as the line worker and the session tasks use them.
  IntakeHandles intake_handles() const;
};

}  // namespace quillmar::watcher
