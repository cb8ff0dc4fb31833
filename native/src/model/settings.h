#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace quillmar::model {

enum class UploadPrivacy { kPrivate, kPublic, kGuild };

// "private", "public", "guild".
std::string_view to_text(UploadPrivacy privacy);

// The user's settings, in the order in which they are written.
struct AppSettings {
  bool auto_upload_enabled = true;
  bool live_analysis_enabled = false;
  UploadPrivacy upload_privacy = UploadPrivacy::kPrivate;
  std::vector<std::string> shared_guild_ids;
  std::uint32_t raid_grace_period_minutes = 30;
  std::optional<std::string> wow_directory;
  bool launch_at_startup = true;
  bool notifications_enabled = true;
  bool notify_on_run_complete = true;
  bool notify_on_upload_success = true;
  bool notify_on_upload_failure = false;
  double overlay_opacity = 0.4;
  bool minimize_to_tray = false;
  bool close_to_tray = true;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The settings as the file, the pages and the events carry them: all 14 keys, camelCase,
// in declaration order.
support::json::Ordered to_json(const AppSettings& settings);

// Reads the settings file's text strictly: a missing key takes its default and an
// unknown key is ignored, but a duplicate key, a value of the wrong type or range, an
// unknown privacy text or text after the object fails the whole file.
support::Result<AppSettings> parse_settings(std::string_view text);

inline constexpr std::string_view kSettingsFileName = "quillmar-settings.json";

// The settings and the settings file's path; the path is empty until the file's place
// is known, and while it is empty saving writes nothing. Shared behind one lock: the
// file is written only while it is held, so writes never overlap.
struct SettingsManager {
  AppSettings settings;
  std::optional<std::filesystem::path> path;

  // Writes the whole file (two-space pretty JSON, no trailing line break), replacing
  // the old one in one step.
  support::Result<void> save_settings() const;
};

}  // namespace quillmar::model
