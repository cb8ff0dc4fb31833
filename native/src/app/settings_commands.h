#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "model/settings.h"
#include "shell/shell.h"
#include "support/guarded.h"

namespace quillmar::app {

// One change from the settings page: `value_text` is the new value in JSON. Checks it
// against the key's rule, stores it, saves the file and sends `settings-changed` with
// the whole settings to every window. Fails with the text the page receives; a rejected
// value changes nothing, a failed save keeps the new value in memory unannounced.
std::expected<void, std::string> update_setting(
    shell::Shell& app, const support::Shared<model::SettingsManager>& settings,
    std::string_view key, std::string_view value_text);

// get_settings, update_setting, set_autostart.
void register_settings_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
