/*
 * Chooses the combat log the automatic start follows, then starts watching it and answers JSON.
 * choose_auto_start_log builds one list of installations, those in the user's folder first and
 * then the probed Wine prefixes' ones not already in it, orders it with sort_installations and the
 * running games' names, and takes the first with a combat log. start_chosen_log runs the given
 * start callback and announces the flavor. auto_start_log_watching chains the two.
 */
#include "watcher/auto_start.h"

#include <algorithm>
#include <system_error>

#include "platform/wine_prefixes.h"
#include "support/logging.h"
#include "support/utf8.h"
#include "watcher/combat_logs.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;

// Path text for log lines and JSON, made with support::utf8_lossy from the native form.
std::string text_of(const fs::path& path) {
  return support::utf8_lossy(path.native());
}

// Installations match only with the same flavor and a base path that is equal after normalization
// or is the same file system entry; a failing equivalence check counts as different.
bool same_installation(const WowInstallation& a, const WowInstallation& b) {
  if (a.flavor != b.flavor)
    return false;
  // A plain lexical check first, so that equal spellings such as "a/./b" and "a/b" need no file
  // system access.
  if (a.base_path.lexically_normal() == b.base_path.lexically_normal())
    return true;
  std::error_code error;
  return fs::equivalent(a.base_path, b.base_path, error);
}

}  // namespace

// A text that is not a Windows path is returned unchanged, without checking that it exists. A
// Windows path is tried in each prefix in order, and the first that resolves to an existing
// directory wins.
std::optional<fs::path> locate_wow_directory(std::string_view wow_directory,
                                             const std::vector<fs::path>& prefixes) {
  if (wow_directory.empty())
    return std::nullopt;
  if (!platform::is_windows_path(wow_directory))
    return fs::path(wow_directory);
  for (const auto& prefix : prefixes) {
    auto folder = platform::resolve_windows_path(prefix, wow_directory);
    std::error_code error;
    // A failed resolution or a failing directory check moves on to the next prefix.
    if (folder && fs::is_directory(*folder, error))
      return folder;
  }
  return std::nullopt;
}

std::optional<AutoStartChoice> choose_auto_start_log(
    const std::optional<std::string>& wow_directory, const platform::EnvLookup& env,
    const ProcessSnapshot& processes) {
  const auto log = support::logger(support::targets::kLib);
  log->info("Auto-starting log watching after auth...");

  // The prefixes are found at most once, although the custom-folder lookup and the probing both
  // ask for them. The lambda returns a reference into this optional, which outlives every use.
  std::optional<std::vector<fs::path>> prefixes;
  const auto wine_prefixes = [&]() -> const std::vector<fs::path>& {
    if (!prefixes)
      prefixes = platform::find_wine_prefixes(env);
    return *prefixes;
  };

  std::vector<WowInstallation> installations;
  // An empty setting names no folder (it would mean the working folder).
  if (wow_directory && !wow_directory->empty()) {
    log->info("Using custom WoW directory from settings: {}", *wow_directory);
    const auto folder = locate_wow_directory(
        *wow_directory,
        platform::is_windows_path(*wow_directory) ? wine_prefixes() : std::vector<fs::path>{});
    if (folder) {
      installations = installations_in(*folder);
      // Only a folder without installations is searched for a loose log, and such a log is
      // returned before any probing. A folder with installations, or without any log, falls
      // through to the probing.
      if (installations.empty()) {
        if (auto found = find_newest_log_in_dir(*folder)) {
          const auto flavor = detect_flavor(*found);
          log->info("Found combat log in custom dir: {} (flavor: {})", text_of(*found),
                    log_form(flavor));
          return AutoStartChoice{std::move(*found), flavor, true};
        }
      }
    }
  }

  // Each probed installation is appended unless the custom folder already listed it, so no
  // installation is checked twice.
  const auto probed = probe_ranked_installations(wine_prefixes());
  log->info("Found {} auto-detected WoW installation(s)", probed.size());
  for (const auto& installation : probed) {
    const bool listed = std::ranges::any_of(installations, [&](const WowInstallation& held) {
      return same_installation(held, installation);
    });
    if (!listed)
      installations.push_back(installation);
  }

  // processes() is called here, once, after the prefixes have been probed.
  const auto names = running_game_names(processes());
  log->info("Running WoW processes: {}", bracketed_names(names));
  sort_installations(installations, running_games(names));

  // Installations without a log are logged and skipped. nullopt only when none in the sorted list
  // has one.
  for (const auto& installation : installations) {
    const auto base = text_of(installation.base_path);
    log->info("Checking {} installation at: {}", display_name(installation.flavor), base);
    auto found = newest_combat_log(installation.logs_dir);
    if (!found) {
      log->info("No log file found for {} at: {}", display_name(installation.flavor), base);
      continue;
    }
    log->info("Found combat log: {} (flavor: {})", text_of(*found), log_form(installation.flavor));
    // Installations found in the custom folder also report false here, so the success message is
    // logged for them.
    return AutoStartChoice{std::move(*found), installation.flavor, false};
  }
  return std::nullopt;
}

// A failed start is logged and its error returned as it is. Otherwise the event's send result is
// ignored, so a failed send does not fail the start. The success message is left out only for a
// loose log from the custom folder.
support::Result<support::json::Ordered> start_chosen_log(const AutoStartChoice& choice,
                                                         const StartLogWatcher& start,
                                                         const shell::AppHandle& app) {
  const auto log = support::logger(support::targets::kLib);
  if (auto started = start(choice.log_path); !started) {
    log->error("Failed to start watching log: {}", started.error().message());
    return std::unexpected(std::move(started.error()));
  }
  if (!choice.from_custom_directory)
    log->info("Successfully started watching log!");
  if (app)
    (void)shell::emit_json(*app, kWatcherFlavorEventName, watcher_flavor_payload(choice.flavor));
  support::json::Ordered answer;
  answer["flavor"] = json_form(choice.flavor);
  answer["logPath"] = text_of(choice.log_path);
  return answer;
}

support::Result<support::json::Ordered> auto_start_log_watching(
    const std::optional<std::string>& wow_directory, const platform::EnvLookup& env,
    const ProcessSnapshot& processes, const StartLogWatcher& start, const shell::AppHandle& app) {
  const auto choice = choose_auto_start_log(wow_directory, env, processes);
  if (!choice)
    return support::json::Ordered(nullptr);
  return start_chosen_log(*choice, start, app);
}

support::json::Ordered detect_wow_installations(const platform::EnvLookup& env) {
  // Prefixes are searched afresh on each call, and this uses probe_wow_installations, not the
  // ranked probe.
  return to_json(probe_wow_installations(platform::find_wine_prefixes(env)));
}

support::json::Json watcher_flavor_payload(WowFlavor flavor) {
  support::json::Json payload;
  payload["displayName"] = display_name(flavor);
  payload["flavor"] = json_form(flavor);
  return payload;
}

}  // namespace quillmar::watcher
