#include "app/settings_commands.h"

#include <algorithm>
#include <array>

#include "app/autostart.h"

namespace quillmar::app {
namespace {

using support::json::Json;
using Check = std::expected<void, std::string>;

constexpr std::uint32_t kMaxGracePeriodMinutes = 120;

// The keys whose value is a plain boolean, with where each is stored.
struct BoolSetting {
  std::string_view key;
  bool model::AppSettings::*field;
};
constexpr std::array kBoolSettings = {
    BoolSetting{"autoUploadEnabled", &model::AppSettings::auto_upload_enabled},
    BoolSetting{"liveAnalysisEnabled", &model::AppSettings::live_analysis_enabled},
    BoolSetting{"launchAtStartup", &model::AppSettings::launch_at_startup},
    BoolSetting{"notificationsEnabled", &model::AppSettings::notifications_enabled},
    BoolSetting{"notifyOnRunComplete", &model::AppSettings::notify_on_run_complete},
    BoolSetting{"notifyOnUploadSuccess", &model::AppSettings::notify_on_upload_success},
    BoolSetting{"notifyOnUploadFailure", &model::AppSettings::notify_on_upload_failure},
    BoolSetting{"minimizeToTray", &model::AppSettings::minimize_to_tray},
    BoolSetting{"closeToTray", &model::AppSettings::close_to_tray},
};

std::unexpected<std::string> refuse(std::string message) {
  return std::unexpected(std::move(message));
}

std::string_view trim_json_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Decided from the number as written: only plain digits are a whole number of minutes,
// so 1e2, 30.0 and -0 are refused, and an integer of any length is out of range.
Check set_grace_period(model::AppSettings& s, const Json& value, std::string_view value_text) {
  const auto digits = trim_json_space(value_text);
  const bool plain_integer =
      value.is_number() && !digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!plain_integer)
    return refuse("raidGracePeriodMinutes must be a number");
  if (digits.size() > 3 || value.get<std::uint64_t>() > kMaxGracePeriodMinutes)
    return refuse("raidGracePeriodMinutes must be between 0 and 120");
  s.raid_grace_period_minutes = value.get<std::uint32_t>();
  return {};
}

Check set_upload_privacy(model::AppSettings& s, const Json& value) {
  if (!value.is_string())
    return refuse("uploadPrivacy must be a string");
  const auto& text = value.get_ref<const std::string&>();
  if (text == "guild") {
    s.upload_privacy = model::UploadPrivacy::kGuild;
    return {};
  }
  if (text == "public") {
    s.upload_privacy = model::UploadPrivacy::kPublic;
  } else if (text == "private" || text == "unlisted") {
    s.upload_privacy = model::UploadPrivacy::kPrivate;
  } else {
    return refuse("Invalid uploadPrivacy value: " + text);
  }
  s.shared_guild_ids.clear();
  return {};
}

Check apply_setting(model::AppSettings& s, std::string_view key, const Json& value,
                    std::string_view value_text) {
  for (const auto& setting : kBoolSettings) {
    if (key != setting.key)
      continue;
    if (!value.is_boolean())
      return refuse(std::string(key) + " must be a boolean");
    s.*setting.field = value.get<bool>();
    return {};
  }
  if (key == "overlayOpacity") {
    if (!value.is_number())
      return refuse("overlayOpacity must be a number");
    s.overlay_opacity = value.get<double>();
    return {};
  }
  if (key == "raidGracePeriodMinutes")
    return set_grace_period(s, value, value_text);
  if (key == "wowDirectory") {
    if (value.is_null()) {
      s.wow_directory.reset();
    } else if (value.is_string()) {
      s.wow_directory = value.get<std::string>();
    } else {
      return refuse("wowDirectory must be a string or null");
    }
    return {};
  }
  if (key == "sharedGuildIds") {
    if (!value.is_array())
      return refuse("sharedGuildIds must be an array");
    std::vector<std::string> ids;
    for (const auto& element : value)
      if (element.is_string())
        ids.push_back(element.get<std::string>());
    s.shared_guild_ids = std::move(ids);
    return {};
  }
  if (key == "uploadPrivacy")
    return set_upload_privacy(s, value);
  return refuse("Unknown setting: " + std::string(key));
}

CommandResult get_settings(const CommandArgs&, CommandContext& context) {
  const model::AppSettings copy = context.state->settings->lock()->settings;
  return to_json(copy);
}

CommandResult update_setting_command(const CommandArgs& args, CommandContext& context) {
  auto key = args.get<std::string>("key");
  if (!key)
    return std::unexpected(key.error());
  auto value = args.get<std::string>("value");
  if (!value)
    return std::unexpected(value.error());
  auto updated = update_setting(*context.app, context.state->settings, *key, *value);
  if (!updated)
    return std::unexpected(updated.error());
  return nullptr;
}

CommandResult set_autostart(const CommandArgs& args, CommandContext& context) {
  auto enabled = args.get<bool>("enabled");
  if (!enabled)
    return std::unexpected(enabled.error());
  auto applied = set_windows_autostart(context.services.autostart, *enabled);
  if (!applied)
    return std::unexpected(applied.error().message());
  return nullptr;
}

}  // namespace

std::expected<void, std::string> update_setting(
    shell::Shell& app, const support::Shared<model::SettingsManager>& settings,
    std::string_view key, std::string_view value_text) {
  // Parsed before the lock, so that a malformed value never waits for it.
  auto value = support::json::parse_strict(value_text);
  if (!value)
    return refuse("Invalid JSON value: " + value.error().message());

  // Held across the change, the save and the event, so that changes arriving together
  // are announced in the order they were applied (emitting never waits for the main
  // thread, which may itself wait for this lock).
  auto manager = settings->lock();
  auto changed = manager->settings;
  if (auto applied = apply_setting(changed, key, *value, value_text); !applied)
    return applied;
  // Settings the file could not hold are refused before they take effect, also while
  // the file's place is not known yet: the next start could not read them back.
  if (auto text = model::settings_file_text(changed); !text)
    return refuse(text.error().message());
  manager->settings = std::move(changed);
  if (auto saved = manager->save_settings(); !saved)
    return refuse(saved.error().message());
  (void)shell::emit_json(app, "settings-changed", to_json(manager->settings));
  return {};
}

void register_settings_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_settings", get_settings);
  dispatcher.add("update_setting", update_setting_command);
  dispatcher.add("set_autostart", set_autostart);
}

}  // namespace quillmar::app
