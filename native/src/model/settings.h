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
// Where a file that could not be read as settings is kept, beside it: the settings
// file's name with this added.
inline constexpr std::string_view kInvalidSuffix = ".invalid";
// The largest settings file the program reads back; it writes none larger.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// The settings file's text (two-space pretty JSON, no trailing line break), or an
// error when it would be larger than kMaxSettingsFileBytes.
support::Result<std::string> settings_file_text(const AppSettings& settings);

// The settings and the settings file's path; the path is empty until the file's place
// is known, and while it is empty saving writes nothing. Shared behind one lock: the
// file is written only while it is held, so writes never overlap.
struct SettingsManager {
  AppSettings settings;
  std::optional<std::filesystem::path> path;
  // Whether the file at `path` is the program's own: read as settings, or written by
  // the program. Set by the load and by every save.
  mutable bool owns_file = false;

  // Writes the whole file (settings_file_text), replacing the old one in one step; a
  // text too large to be read back fails before anything is touched. A file of the
  // program's own (or the regular file a link of that name points to) is replaced in
  // place and keeps its mode. Anything else in the file's place (a file that was not
  // read as settings, a link to one, a FIFO) is first kept aside as the name with
  // kInvalidSuffix, replacing an older one kept there; a folder there is left alone and
  // the save fails.
  support::Result<void> save_settings() const;
};

}  // namespace quillmar::model
