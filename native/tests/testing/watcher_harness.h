#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"
#include "platform/folder_watcher.h"
#include "platform/private_temp_dir.h"
#include "platform/process_table.h"
#include "support/clock.h"
#include "support/json.h"
#include "support/runtime.h"
#include "testing/recording_session_tasks.h"
#include "testing/recording_shell.h"
#include "testing/sandbox.h"
#include "watcher/log_watcher.h"

namespace quillmar::testing {

// A LogWatcher wired to a manual clock, a private temporary folder inside a sandbox,
// the recording shell as its application handle and notifications, the task recorder,
// settings and an ApiClient handle (never called: the tasks are recorded). It follows a
// combat log in the sandbox that tests append to, from its start.
class WatcherHarness {
 public:
  // 2025-04-22 20:15:32.123 UTC.
  static constexpr std::int64_t kStart = 1'745'352'932'123;

  struct Options {
    bool app_handle = true;
    bool api_client = true;
    bool settings = true;
    bool tasks = true;
    // How a started watcher follows the log's folder.
    platform::SystemFolderWatchers::Policy folder_watch =
        platform::SystemFolderWatchers::Policy::kByFileSystem;
  };

  WatcherHarness() : WatcherHarness(Options{}) {}
  explicit WatcherHarness(Options options);

  // A line as the game writes it, without its line end: a timestamp, two spaces, then
  // `event` ("ZONE_CHANGE,2657,\"Nerub-ar Palace\",16").
  static std::string line(std::string_view event);

  // Appends bytes as they are.
  void append(std::string_view bytes) const;
  // Appends each line followed by CR LF.
  void append_lines(std::initializer_list<std::string_view> lines) const;
  void append_lines(const std::vector<std::string>& lines) const;

  // process_new_lines on the log with the watcher's handles.
  support::Result<void> process() const;

  watcher::WatcherState state() const;
  void set_state(watcher::WatcherState state) const;
  // Stores a live-session id into the running session, as its start task would.
  void set_session_id(const std::string& id) const;
  // The header lines of the three buffers, as a start sets them.
  void set_header_lines(const std::vector<std::string>& lines) const;
  std::uint64_t position() const;
  void update_settings(const std::function<void(model::AppSettings&)>& change) const;

  // Payloads (parsed, keys in their order) of the events named `name`, in order.
  std::vector<support::json::Ordered> events(std::string_view name) const;
  // Every session event from the `from`th on, as JSON text without its time.
  std::vector<std::string> session_events(std::size_t from = 0) const;
  // The `type` of every session event, in order.
  std::vector<std::string> session_event_types() const;
  // Every activity entry as "level: message", in order.
  std::vector<std::string> activity() const;
  // read_buffer_lines of one of the watcher's buffers.
  std::vector<std::string> buffer_lines(
      const support::Shared<watcher::SessionBuffer>& buffer) const;
  // The names of the files in the temporary folder, sorted.
  std::vector<std::string> temp_files() const;

  // The processes the inactivity check sees (processes named `names`, for example
  // "Wow.exe").
  void set_running_processes(const std::vector<std::string>& names) const;

  Sandbox sandbox;
  support::ManualClock clock{kStart};
  std::filesystem::path temp_path;
  platform::PrivateTempDir temp_dir;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<RecordingSessionTasks> tasks = std::make_shared<RecordingSessionTasks>();
  // Runs the inactivity check of a started watcher.
  support::Runtime runtime;
  support::Shared<std::vector<platform::ProcessEntry>> running_processes =
      support::make_shared_guarded<std::vector<platform::ProcessEntry>>();
  watcher::LogWatcher watcher;
  std::filesystem::path log_path;
};

}  // namespace quillmar::testing
