#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/folder_watcher.h"
#include "platform/private_temp_dir.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/runtime.h"
#include "watcher/game_processes.h"

namespace quillmar::watcher {

class SessionTasks;

// Shows a desktop notification through the application handle and only logs its own
// failure. The watcher cannot reach the application core, which hands it this at
// start-up.
using ShowNotification =
    std::function<void(shell::Shell& app, const std::string& title, const std::string& body)>;

// Starts the thread of a blocking worker; throws std::system_error when no thread can be
// made, as std::thread does.
using StartThread = std::function<std::thread(std::function<void()> body)>;

// What the watcher needs from the rest of the program, handed in once by the
// application core when it wires the watcher and never changed afterwards. The clock
// and the temporary folder outlive the watcher.
struct WatcherServices {
  support::Clock& clock;
  // Session buffers and their compressed copies go here.
  platform::PrivateTempDir& temp_dir;
  // Runs the backend and upload work of session transitions; without it nothing is
  // spawned, as without an ApiClient.
  std::shared_ptr<SessionTasks> tasks;
  // Without it no notification is shown.
  ShowNotification show_notification;
  // The change notifications the workers follow; without them the watcher cannot start.
  std::shared_ptr<platform::FolderWatchers> folder_watchers;
  // Runs the inactivity check of each watch; without it no check runs.
  support::Runtime* runtime = nullptr;
  // A fresh look at the running processes, for the inactivity check; without it no game
  // counts as running.
  ProcessSnapshot running_processes;
  // Starts the line worker's and the file-switch worker's threads; without it,
  // std::thread (tests make it fail).
  StartThread start_thread;
};

}  // namespace quillmar::watcher
