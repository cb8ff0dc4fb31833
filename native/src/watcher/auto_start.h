#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "shell/shell.h"
#include "support/error.h"
#include "support/json.h"
#include "watcher/game_processes.h"
#include "watcher/installations.h"
#include "watcher/wow_flavor.h"

// The automatic start: which combat log to follow, found without the user picking one,
// and the installations the settings page shows. Log lines carry the target
// `quillmar_lib`. These functions take no lock: the caller reads the settings before,
// the process snapshot locks the process monitor on its own, and the start locks the
// LogWatcher.
namespace quillmar::watcher {

inline constexpr std::string_view kWatcherFlavorEventName = "watcher-flavor";

// The log to follow and the flavor to announce.
struct AutoStartChoice {
  std::filesystem::path log_path;
  WowFlavor flavor = WowFlavor::kRetail;
  // Found by the lookup in the folder the user named, which has no installation: its
  // flavor comes from the log itself.
  bool from_custom_directory = false;

  friend bool operator==(const AutoStartChoice&, const AutoStartChoice&) = default;
};

// The folder named by the `wowDirectory` setting as a Linux path: the text itself, or
// for a Windows path ("D:\Games\World of Warcraft") the real folder inside the first
// prefix that has it. nullopt for an empty text or a Windows path no prefix has.
std::optional<std::filesystem::path> locate_wow_directory(
    std::string_view wow_directory, const std::vector<std::filesystem::path>& prefixes);

// Decides which log the automatic start follows and logs the steps as it goes:
// first the installations in the flavor folders of `wow_directory`, or when it has
// none the newest log below it; then the installations of every Wine prefix (each
// flavor's newest log first), those whose flavor runs first; the first installation
// with a combat log wins. `processes` is called once, after the prefixes have been
// probed. nullopt: no log anywhere.
std::optional<AutoStartChoice> choose_auto_start_log(
    const std::optional<std::string>& wow_directory, const platform::EnvLookup& env,
    const ProcessSnapshot& processes);

// The start on the chosen log (auto_start_watching, which keeps a watch already on it).
using StartLogWatcher = std::function<support::Result<void>(const std::filesystem::path&)>;

// Starts on the chosen log, then sends `watcher-flavor` (when `app` is present) and
// answers {"flavor", "logPath"}. A failed start is logged and answered with its error;
// no event is sent then.
support::Result<support::json::Ordered> start_chosen_log(const AutoStartChoice& choice,
                                                         const StartLogWatcher& start,
                                                         const shell::AppHandle& app);

// The command `auto_start_log_watching` whole: null when no log was found.
support::Result<support::json::Ordered> auto_start_log_watching(
    const std::optional<std::string>& wow_directory, const platform::EnvLookup& env,
    const ProcessSnapshot& processes, const StartLogWatcher& start, const shell::AppHandle& app);

// The command `detect_wow_installations`: the probed installations as a JSON list.
support::json::Ordered detect_wow_installations(const platform::EnvLookup& env);

// {"displayName", "flavor"}, keys in byte order.
support::json::Json watcher_flavor_payload(WowFlavor flavor);

}  // namespace quillmar::watcher
