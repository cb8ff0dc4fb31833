/*
 * Builds a LogWatcher test fixture. The constructor makes the sandbox's temporary folder and an
 * empty combat log, then wires the watcher's services to the harness's manual clock, recording
 * shell, task recorder and process list. It also points the watcher at that log. Tests then append
 * lines and call process() to run the intake on them. They read the results back from the
 * watcher's shared state or from the events the recording shell captured.
 */
#include "testing/watcher_harness.h"

#include <algorithm>
#include <fstream>

#include "backend/api_client.h"
#include "watcher/log_intake.h"

namespace quillmar::testing {
namespace {

// An ApiClient with no token and a loopback base URL, made only to fill the watcher's handle.
support::Shared<backend::ApiClient> unused_api_client() {
  auto http = support::HttpClient::create({});
  return support::make_shared_guarded<backend::ApiClient>(
      support::make_shared_guarded<std::optional<std::string>>(), std::move(*http), nullptr,
      "http://127.0.0.1:9");
}

}  // namespace

WatcherHarness::WatcherHarness(Options options)
    : temp_path(sandbox / "tmp"),
      temp_dir(temp_path),
      log_path(sandbox / "Logs" / "WoWCombatLog-042225_201532.txt") {
  std::filesystem::create_directories(temp_path);
  std::filesystem::create_directories(log_path.parent_path());
  // Creates the log empty, so the watcher has a file to follow before any line is appended.
  std::ofstream(log_path, std::ios::binary);
  // tasks is null when options.tasks is off. The process lambda keeps its own reference to the
  // shared list and snapshots it on each call, so set_running_processes affects a watcher that is
  // already wired.
  watcher.wire_services(std::make_shared<const watcher::WatcherServices>(watcher::WatcherServices{
      .clock = clock,
      .temp_dir = temp_dir,
      .tasks = options.tasks ? tasks : nullptr,
      .show_notification =
          [](shell::Shell& app, const std::string& title, const std::string& body) {
            app.show_notification(title, body, nullptr);
          },
      .folder_watchers =
          std::make_shared<platform::SystemFolderWatchers>(clock, options.folder_watch),
      .runtime = &runtime,
      .running_processes = [processes = running_processes] { return processes->snapshot(); },
  }));
  if (options.app_handle)
    watcher.app_handle = shell;
  if (options.api_client)
    watcher.api_client_handle = unused_api_client();
  if (options.settings)
    watcher.settings_handle = support::make_shared_guarded<model::SettingsManager>();
  watcher.log_path = log_path;
  *watcher.current_path->lock() = log_path;
}

std::string WatcherHarness::line(std::string_view event) {
  return "4/22/2025 20:15:32.123-4  " + std::string(event);
}

void WatcherHarness::append(std::string_view bytes) const {
  std::ofstream out(log_path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WatcherHarness::append_lines(std::initializer_list<std::string_view> lines) const {
  std::string bytes;
  // Example: {"A", "B"} becomes "A\r\nB\r\n", written in a single append, so one process() call
  // sees both lines.
  for (const auto line : lines)
    bytes.append(line).append("\r\n");
  append(bytes);
}

void WatcherHarness::append_lines(const std::vector<std::string>& lines) const {
  std::string bytes;
  for (const auto& line : lines)
    bytes.append(line).append("\r\n");
  append(bytes);
}

support::Result<void> WatcherHarness::process() const {
  return watcher::process_new_lines(log_path, watcher.intake_handles());
}

watcher::WatcherState WatcherHarness::state() const {
  return watcher.session_state->snapshot();
}

void WatcherHarness::set_state(watcher::WatcherState state) const {
  *watcher.session_state->lock() = std::move(state);
}

void WatcherHarness::set_session_id(const std::string& id) const {
  // Idle has no session_id, so in that state nothing changes; the lock taken in the argument is
  // held for the whole visit.
  std::visit(
      [&](auto& state) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(state)>, watcher::Idle>)
          state.session_id = id;
      },
      *watcher.session_state->lock());
}

void WatcherHarness::set_header_lines(const std::vector<std::string>& lines) const {
  // All three buffers get the same lines.
  for (const auto* buffer :
       {&watcher.mplus_buffer, &watcher.encounter_buffer, &watcher.raid_buffer})
    (*buffer)->lock()->header_lines = lines;
}

void WatcherHarness::set_running_processes(const std::vector<std::string>& names) const {
  std::vector<platform::ProcessEntry> processes;
  int pid = 100;
  // The pids are made up and count from 100: names {"a", "b"} become pids 100 and 101.
  for (const auto& name : names)
    processes.push_back({pid++, {name}});
  *running_processes->lock() = std::move(processes);
}

std::uint64_t WatcherHarness::position() const {
  return watcher.byte_position->snapshot();
}

void WatcherHarness::update_settings(const std::function<void(model::AppSettings&)>& change) const {
  change(watcher.settings_handle->lock()->settings);
}

std::vector<support::json::Ordered> WatcherHarness::events(std::string_view name) const {
  std::vector<support::json::Ordered> out;
  for (const auto& event : shell->events()) {
    if (event.event == name)
      out.push_back(support::json::Ordered::parse(event.payload));
  }
  return out;
}

std::vector<std::string> WatcherHarness::session_events(std::size_t from) const {
  std::vector<std::string> out;
  auto all = events("quillmar-event");
  for (std::size_t i = from; i < all.size(); ++i) {
    // The timestamp follows the clock, so it is dropped to let tests compare whole payloads; a
    // from past the end yields an empty list.
    all[i].erase("timestampMs");
    out.push_back(all[i].dump());
  }
  return out;
}

std::vector<std::string> WatcherHarness::session_event_types() const {
  std::vector<std::string> out;
  for (const auto& event : events("quillmar-event"))
    out.push_back(event["type"].get<std::string>());
  return out;
}

std::vector<std::string> WatcherHarness::activity() const {
  std::vector<std::string> out;
  for (const auto& entry : events("activity-log"))
    out.push_back(entry["level"].get<std::string>() + ": " + entry["message"].get<std::string>());
  return out;
}

std::vector<std::string> WatcherHarness::buffer_lines(
    const support::Shared<watcher::SessionBuffer>& buffer) const {
  return watcher::read_buffer_lines(*buffer->lock());
}

std::vector<std::string> WatcherHarness::temp_files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_path))
    names.push_back(entry.path().filename().string());
  // The order of directory_iterator is unspecified, so the names are sorted to make results
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillmar::testing
