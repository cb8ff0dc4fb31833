/*
 * Converts AppSettings to and from its JSON form and writes the settings file. parse_settings
 * parses the text strictly, checks that it is an object, and runs read_field on each known key, so
 * a missing key keeps the default AppSettings already holds. to_json writes the same keys in the
 * same order, and settings_file_text adds the size limit on top of it. save_settings builds the
 * text first, then decides whether the old file is replaced in place, written through its link or
 * moved aside. It sets owns_file after each successful write.
 */
#include "model/settings.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

#include "support/files.h"
#include "support/logging.h"

namespace quillmar::model {
namespace {

using support::json::Json;
using support::json::Ordered;

// The text is compared with each variant's own to_text spelling, so the accepted words are exactly
// the written ones; the comparison is exact, so "Guild" fails.
support::Result<UploadPrivacy> upload_privacy_from(const Json& value) {
  auto text = support::json::decode<std::string>(value);
  if (!text)
    return std::unexpected(std::move(text.error()));
  for (const auto privacy :
       {UploadPrivacy::kPrivate, UploadPrivacy::kPublic, UploadPrivacy::kGuild})
    if (*text == to_text(privacy))
      return privacy;
  return support::fail("unknown variant `" + *text +
                       "`, expected one of `private`, `public`, `guild`");
}

// Reads `key` into `out` when the object has it; the message names the key.
template <class T, class Decode>
support::Result<void> read_field(const Json& object, std::string_view key, T& out, Decode decode) {
  // A missing key leaves `out` untouched, so the field keeps the default it already had in
  // AppSettings.
  const auto it = object.find(key);
  if (it == object.end())
    return {};
  auto decoded = decode(*it);
  // The key goes in front of the decoder's message, e.g. "overlayOpacity: ...", so a failure names
  // its field.
  if (!decoded)
    return support::fail(std::string(key) + ": " + decoded.error().message());
  out = std::move(*decoded);
  return {};
}

// The plain overload decodes with support::json::decode for the field's own type T.
template <class T>
support::Result<void> read_field(const Json& object, std::string_view key, T& out) {
  return read_field(object, key, out, [](const Json& v) { return support::json::decode<T>(v); });
}

// JSON null means no folder; any other value is decoded as a string, and that decode's failure is
// returned.
support::Result<std::optional<std::string>> optional_text(const Json& value) {
  if (value.is_null())
    return std::optional<std::string>();
  auto text = support::json::decode<std::string>(value);
  if (!text)
    return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

// kPrivate breaks out to the final return, which also answers any value outside the three
// enumerators.
std::string_view to_text(UploadPrivacy privacy) {
  switch (privacy) {
    case UploadPrivacy::kPublic:
      return "public";
    case UploadPrivacy::kGuild:
      return "guild";
    case UploadPrivacy::kPrivate:
      break;
  }
  return "private";
}

// Keys are added in the same order parse_settings reads them, and Ordered keeps that insertion
// order in the output.
Ordered to_json(const AppSettings& s) {
  Ordered out = Ordered::object();
  out["autoUploadEnabled"] = s.auto_upload_enabled;
  out["liveAnalysisEnabled"] = s.live_analysis_enabled;
  out["uploadPrivacy"] = to_text(s.upload_privacy);
  out["sharedGuildIds"] = s.shared_guild_ids;
  out["raidGracePeriodMinutes"] = s.raid_grace_period_minutes;
  // An absent folder is written as null, which optional_text reads back as an empty optional.
  out["wowDirectory"] = s.wow_directory ? Ordered(*s.wow_directory) : Ordered(nullptr);
  out["launchAtStartup"] = s.launch_at_startup;
  out["notificationsEnabled"] = s.notifications_enabled;
  out["notifyOnRunComplete"] = s.notify_on_run_complete;
  out["notifyOnUploadSuccess"] = s.notify_on_upload_success;
  out["notifyOnUploadFailure"] = s.notify_on_upload_failure;
  out["overlayOpacity"] = s.overlay_opacity;
  out["minimizeToTray"] = s.minimize_to_tray;
  out["closeToTray"] = s.close_to_tray;
  return out;
}

support::Result<AppSettings> parse_settings(std::string_view text) {
  auto json = support::json::parse_strict(text);
  if (!json)
    return std::unexpected(std::move(json.error()));
  if (auto object = support::json::expect_object(*json, "struct AppSettings"); !object)
    return std::unexpected(std::move(object.error()));

  AppSettings s;
  // Every key is read before any result is checked, so later fields may already be stored in `s`
  // when an earlier one failed; `s` is returned only if all of them succeed.
  const support::Result<void> fields[] = {
      read_field(*json, "autoUploadEnabled", s.auto_upload_enabled),
      read_field(*json, "liveAnalysisEnabled", s.live_analysis_enabled),
      read_field(*json, "uploadPrivacy", s.upload_privacy, upload_privacy_from),
      read_field(*json, "sharedGuildIds", s.shared_guild_ids),
      read_field(*json, "raidGracePeriodMinutes", s.raid_grace_period_minutes),
      read_field(*json, "wowDirectory", s.wow_directory, optional_text),
      read_field(*json, "launchAtStartup", s.launch_at_startup),
      read_field(*json, "notificationsEnabled", s.notifications_enabled),
      read_field(*json, "notifyOnRunComplete", s.notify_on_run_complete),
      read_field(*json, "notifyOnUploadSuccess", s.notify_on_upload_success),
      read_field(*json, "notifyOnUploadFailure", s.notify_on_upload_failure),
      read_field(*json, "overlayOpacity", s.overlay_opacity),
      read_field(*json, "minimizeToTray", s.minimize_to_tray),
      read_field(*json, "closeToTray", s.close_to_tray),
  };
  // Only the first failure in key order is reported: with a bad uploadPrivacy and a bad
  // closeToTray, the caller sees the uploadPrivacy error.
  for (const auto& field : fields)
    if (!field)
      return std::unexpected(field.error());
  return s;
}

support::Result<std::string> settings_file_text(const AppSettings& settings) {
  auto text = support::json::write_pretty(to_json(settings));
  if (text.size() > kMaxSettingsFileBytes)
    return support::fail("The settings would take " + std::to_string(text.size()) +
                         " bytes, more than the " + std::to_string(kMaxSettingsFileBytes) +
                         " bytes a settings file may hold; the change was not made");
  return text;
}

support::Result<void> SettingsManager::save_settings() const {
  if (!path)
    return {};
  // Before the old file is touched: a file the next start cannot read would put every
  // setting back to its default.
  auto text = settings_file_text(settings);
  if (!text)
    return std::unexpected(std::move(text.error()));
  const auto log = support::logger(support::targets::kSettings);
  std::filesystem::path target = *path;
  // A new file, or one written after the old one was moved aside, gets 0644. A file of the
  // program's own keeps its own bits.
  mode_t mode = 0644;
  struct stat entry {};
  // lstat looks at the name itself, so a link is seen as a link. A missing name or a folder skips
  // this block, and the write goes to `path` with mode 0644.
  if (::lstat(path->c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode)) {
    struct stat file = entry;
    const bool link = S_ISLNK(entry.st_mode);
    // For a link, `file` takes the target's stat, so the target's mode is the one kept. A dangling
    // link counts as not regular.
    const bool regular =
        link ? ::stat(path->c_str(), &file) == 0 && S_ISREG(file.st_mode) : S_ISREG(entry.st_mode);
    std::error_code ec;
    if (owns_file && regular && link) {
      // A link to the user's own copy stays a link: the copy gets the new content.
      target = std::filesystem::canonical(*path, ec);
      if (ec)
        return support::fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    if (owns_file && regular) {
      // Masking with 0777 keeps only the permission bits and drops setuid, setgid and sticky.
      mode = file.st_mode & 0777;
    } else {
      // e.g. quillmar-settings.json is renamed to quillmar-settings.json.invalid. rename replaces
      // an older file of that name.
      auto aside = *path;
      aside += kInvalidSuffix;
      if (::rename(path->c_str(), aside.c_str()) != 0)
        return support::fail(support::errno_text(errno));
      log->warn("The settings file could not be read as settings; kept as {}",
                support::log_quoted(aside.string()));
    }
  }
  auto written = support::write_file_atomic(target, *text, mode);
  if (!written)
    return written;
  // Set only after a successful write; owns_file is mutable because this method is const.
  owns_file = true;
  log->info("Settings saved to {}", support::log_quoted(path->string()));
  return {};
}

}  // namespace quillmar::model
