#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/process_monitor.h"
#include "app/update_installer.h"
#include "app/watcher_status.h"
#include "backend/api_client.h"
#include "backend/auth_state.h"
#include "model/settings.h"
#include "platform/autostart.h"
#include "platform/environment.h"
#include "platform/folder_watcher.h"
#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/runtime.h"
#include "upload/file_uploader.h"
#include "watcher/log_watcher.h"

namespace quillmar::app {

// The one application-wide state: seven handles, each shared by every holder. The
// objects live until the process ends; no handle is replaced after start-up.
struct AppState {
  support::Shared<backend::AuthManager> auth_manager;
  support::Shared<backend::ApiClient> api_client;
  support::Shared<watcher::LogWatcher> log_watcher;
  support::Shared<ProcessMonitor> process_monitor;
  support::Shared<WatcherStatus> watcher_status;
  support::Shared<upload::FileUploader> file_uploader;
  support::Shared<model::SettingsManager> settings;
};

// Addresses the program talks to. The product takes them from its build settings;
// only the test host may set them from its command line.
struct Addresses {
  std::string api_base_url;
  std::string web_base_url;
  std::string update_endpoint;
  std::string updater_pubkey;
  // Lets update packages come over plain HTTP (test hosts only; the product requires
  // HTTPS for them).
  bool update_packages_over_http = false;
};

// The addresses of the build settings.
// What tasks and commands use besides the state: the task runtime, the clock, the
// addresses, the private temporary folder, where start with the session is kept, the
// update installer and the sign-in gate. Lives as long as the state.
struct Services {
  support::Runtime& runtime;
  support::Clock& clock;
  Addresses addresses;
  platform::PrivateTempDir temp_dir;
  platform::Autostart autostart;
  UpdateInstaller update_installer;
  // Reached without the AuthManager, which a waiting sign-in holds.
  backend::SignInGate sign_in_gate;
  // The folder-change notifications the watcher follows the combat log with.
  std::shared_ptr<platform::FolderWatchers> folder_watchers =
      std::make_shared<platform::SystemFolderWatchers>(clock);
  // Where discovery finds the Wine prefixes and the user's folders.
  platform::EnvLookup env = platform::process_env;
};

}  // namespace quillmar::app
