#include "app/watcher_wiring.h"

#include "app/tray.h"
#include "platform/process_table.h"

namespace quillmar::app {

void wire_watcher_services(watcher::LogWatcher& watcher, Services& services) {
  watcher.wire_services(std::make_shared<const watcher::WatcherServices>(watcher::WatcherServices{
      .clock = services.clock,
      .temp_dir = services.temp_dir,
      .tasks = nullptr,
      .show_notification = [](shell::Shell& app, const std::string& title,
                              const std::string& body) { show_notification(app, title, body); },
      .folder_watchers = services.folder_watchers,
      .runtime = &services.runtime,
      // A fresh look of its own: the check takes it rarely and holds no lock meanwhile.
      .running_processes = [] { return platform::ProcessTable().processes(); },
  }));
}

}  // namespace quillmar::app
