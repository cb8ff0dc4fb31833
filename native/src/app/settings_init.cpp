#include "app/settings_init.h"

#include "app/autostart.h"
#include "support/logging.h"

namespace quillmar::app {

void init_settings(shell::Shell& app, const support::Shared<SettingsManager>& settings,
                   const platform::Autostart& autostart) {
  const auto log = support::logger(support::targets::kLib);
  // Asked before the lock is taken: a host may answer on its main thread, which takes
  // the settings lock itself (the overlay's close handler).
  const auto dir = support::with_context(app.app_data_dir(), "Failed to get app data dir");

  auto manager = settings->lock();
  auto loaded = dir ? load_or_create(*manager, *dir) : support::fail(dir.error());
  if (!loaded) {
    log->error("Failed to initialize settings: {}", loaded.error().message());
    return;
  }
  log->info("Settings initialized successfully");

  const bool launch = manager->settings.launch_at_startup;
  if (auto applied = set_windows_autostart(autostart, launch); !applied) {
    log->error("Failed to apply autostart setting: {}", applied.error().message());
  } else {
    log->info("Autostart setting applied: {}", launch ? "true" : "false");
  }
}

void init_settings_task(Services& services, support::Shared<SettingsManager> settings,
                        shell::AppHandle app) {
  services.runtime.spawn("init_settings", [autostart = services.autostart, settings, app] {
    init_settings(*app, settings, autostart);
  });
}

}  // namespace quillmar::app
