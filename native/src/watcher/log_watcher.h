#pragma once

#include "shell/shell.h"
#include "support/guarded.h"

namespace quillmar::model {
struct SettingsManager;
}
namespace quillmar::backend {
struct ApiClient;
}

namespace quillmar::watcher {

// The one combat-log watcher. It works without the application handle and the
// backend and settings handles until start-up has stored them.
struct LogWatcher {
  shell::AppHandle app;
  support::Shared<backend::ApiClient> api_client;
  support::Shared<model::SettingsManager> settings;
};

}  // namespace quillmar::watcher
