/*
 * Builds the single WatcherServices bundle the log watcher receives, filling it from the program's
 * Services, and passes it over with wire_services. One notification function is shared by the
 * session tasks and the watcher itself.
 */
#include "app/watcher_wiring.h"

#include "app/tray.h"
#include "platform/process_table.h"
#include "watcher/session_task_runner.h"

namespace quillmar::app {

void wire_watcher_services(watcher::LogWatcher& watcher, Services& services) {
  // Wraps show_notification in the watcher's callback type, so the tasks and the watcher both
  // reach the same desktop notification.
  const watcher::ShowNotification notify = [](shell::Shell& app, const std::string& title,
                                              const std::string& body) {
    show_notification(app, title, body);
  };
  // The runtime is stored as a pointer, and the bundle is shared and const.
  watcher.wire_services(std::make_shared<const watcher::WatcherServices>(watcher::WatcherServices{
      .clock = services.clock,
      .temp_dir = services.temp_dir,
      .tasks = std::make_shared<watcher::RuntimeSessionTasks>(
          services.runtime, watcher::SessionTaskContext{services.clock, notify}),
      .show_notification = notify,
      .folder_watchers = services.folder_watchers,
      .runtime = &services.runtime,
      // A fresh look of its own: the check takes it rarely and holds no lock meanwhile.
      .running_processes = [] { return platform::ProcessTable().processes(); },
  }));
}

}  // namespace quillmar::app
