#pragma once

#include "app/app_state.h"
#include "app/settings.h"
#include "platform/autostart.h"
#include "shell/shell.h"
#include "support/guarded.h"

namespace quillmar::app {

// Loads the settings file from the application-data folder, or creates it with the
// settings held when it is missing or invalid, then applies start with the session from
// launchAtStartup. Holds the settings lock throughout, so that pages asking meanwhile
// see the loaded settings. Reports only through the log.
void init_settings(shell::Shell& app, const support::Shared<SettingsManager>& settings,
                   const platform::Autostart& autostart);

// init_settings as a background task of start-up.
void init_settings_task(Services& services, support::Shared<SettingsManager> settings,
                        shell::AppHandle app);

}  // namespace quillmar::app
