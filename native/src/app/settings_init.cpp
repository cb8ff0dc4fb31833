/*
 * Loads the settings file at start-up and applies its start-with-session flag. load_or_create
 * points the manager at the file, then either parses it or writes the settings already held.
 * init_settings resolves the data folder, runs load_or_create under the settings lock and passes
 * launch_at_startup to the autostart. init_settings_task runs init_settings on the runtime.
 * owns_file is true only after a successful parse.
 */
#include "app/settings_init.h"

#include <sys/stat.h>

#include "app/autostart.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/utf8.h"

namespace quillmar::app {

support::Result<void> load_or_create(model::SettingsManager& manager,
                                     const std::filesystem::path& dir) {
  const auto log = support::logger(support::targets::kSettings);
  if (auto made = support::create_private_dir(dir); !made)
    return made;
  manager.path = dir / model::kSettingsFileName;
  // Cleared before any read, so a later save after any early return below treats the file as not
  // the program's own.
  manager.owns_file = false;
  const auto& path = *manager.path;

  struct stat st {};
  // Any stat failure, not only a missing file, takes this path and writes the settings held.
  if (::stat(path.c_str(), &st) != 0) {
    log->info("No settings file found, creating with defaults");
    return manager.save_settings();
  }
  // A file that is over kMaxSettingsFileBytes or not a regular file returns here without a save,
  // so the file on disk is left untouched.
  auto bytes = support::read_regular_file(path, model::kMaxSettingsFileBytes);
  if (!bytes)
    return std::unexpected(std::move(bytes.error()));
  if (!support::is_valid_utf8(*bytes))
    return support::fail("stream did not contain valid UTF-8");

  auto parsed = model::parse_settings(*bytes);
  if (parsed) {
    manager.settings = std::move(*parsed);
    manager.owns_file = true;
    log->info("Loaded settings from {}", support::log_quoted(path.string()));
    return {};
  }
  log->info("Failed to parse settings ({}), using defaults", parsed.error().message());
  // The file is not the program's own: saving keeps it aside before writing.
  manager.owns_file = false;
  return manager.save_settings();
}

void init_settings(shell::Shell& app, const support::Shared<model::SettingsManager>& settings,
                   const platform::Autostart& autostart) {
  const auto log = support::logger(support::targets::kLib);
  // Asked before the lock is taken: a host may answer on its main thread, which takes
  // the settings lock itself (the overlay's close handler).
  const auto dir = support::with_context(app.app_data_dir(), "Failed to get app data dir");

  auto manager = settings->lock();
  // A missing data folder becomes an error here, so it is logged once with the other load failures
  // below.
  auto loaded = dir ? load_or_create(*manager, *dir) : support::fail(dir.error());
  if (!loaded) {
    log->error("Failed to initialize settings: {}", loaded.error().message());
    return;
  }
  log->info("Settings initialized successfully");

  // Reached whether the file was loaded or just created with defaults. A load failure returns
  // earlier, so the autostart is left as it was.
  const bool launch = manager->settings.launch_at_startup;
  if (auto applied = set_windows_autostart(autostart, launch); !applied) {
    log->error("Failed to apply autostart setting: {}", applied.error().message());
  } else {
    log->info("Autostart setting applied: {}", launch ? "true" : "false");
  }
}

void init_settings_task(Services& services, support::Shared<model::SettingsManager> settings,
                        shell::AppHandle app) {
  services.runtime.spawn("init_settings", [autostart = services.autostart, settings, app] {
    init_settings(*app, settings, autostart);
  });
}

}  // namespace quillmar::app
