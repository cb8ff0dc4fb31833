#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::app {

enum class UploadPrivacy { kPrivate, kPublic, kGuild };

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

// The settings and the settings file's path; the path is empty until the file's place
// is known, and while it is empty saving writes nothing.
struct SettingsManager {
  AppSettings settings;
  std::optional<std::filesystem::path> path;
};

}  // namespace quillmar::app
