#pragma once

#include <filesystem>

#include "app/app_state.h"
#include "model/settings.h"
#include "platform/autostart.h"
#include "shell/shell.h"
#include "support/guarded.h"

namespace quillmar::app {

// Creates the application-data folder `dir`, points the manager at the settings file in
// it and loads the file. A missing file is written with the settings held; an invalid
// one is kept aside (see SettingsManager::save_settings) and then written so. An
// unreadable one (not a regular file, too large, not UTF-8) is an error and is left
// alone until the next save keeps it aside.
support::Result<void> load_or_create(model::SettingsManager& manager,
                                     const std::filesystem::path& dir);

// Loads the settings file from the application-data folder, or creates it with the
// settings held when it is missing or invalid, then applies start with the session from
// launchAtStartup. Holds the settings lock throughout, so that pages asking meanwhile
// see the loaded settings. Reports only through the log.
void init_settings(shell::Shell& app, const support::Shared<model::SettingsManager>& settings,
                   const platform::Autostart& autostart);

// init_settings as a background task of start-up.
void init_settings_task(Services& services, support::Shared<model::SettingsManager> settings,
                        shell::AppHandle app);

}  // namespace quillmar::app
