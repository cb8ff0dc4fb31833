#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "watcher/game_processes.h"
#include "watcher/wow_flavor.h"

namespace quillmar::watcher {

// One installation of the game: a base folder holding a flavor folder. Paths are real
// Linux paths (for a base folder the user named, the path as named).
struct WowInstallation {
  std::filesystem::path base_path;
  WowFlavor flavor = WowFlavor::kRetail;
  // base path / flavor folder / "Logs"; the folder itself need not exist.
  std::filesystem::path logs_dir;

  friend bool operator==(const WowInstallation&, const WowInstallation&) = default;
};

// {"basePath", "flavor", "logsDir"} in that order; paths as text, invalid characters
// replaced.
support::json::Ordered to_json(const WowInstallation& installation);
support::json::Ordered to_json(const std::vector<WowInstallation>& installations);

// The fixed base folders, in the order they are probed in each Wine prefix.
inline constexpr std::string_view kCandidateBaseFolders[] = {
    R"(C:\Program Files (x86)\World of Warcraft)",
    R"(C:\Program Files\World of Warcraft)",
    R"(D:\World of Warcraft)",
    R"(E:\World of Warcraft)",
    R"(D:\Games\World of Warcraft)",
    R"(E:\Games\World of Warcraft)",
};

// One installation for each flavor folder that exists in `base`, in flavor order.
std::vector<WowInstallation> installations_in(const std::filesystem::path& base);

// The installations of the fixed base folders inside each prefix, prefix by prefix,
// then candidate by candidate, then flavor by flavor. A base folder reached through
// several prefixes (a shared drive) counts once, where it was first found.
std::vector<WowInstallation> probe_wow_installations(
    const std::vector<std::filesystem::path>& prefixes);

// probe_wow_installations for the automatic start: the installations of one flavor,
// in one prefix or several, go newest combat log first (one without any log last), so
// that a leftover installation probed earlier does not win; probe order breaks ties.
// Each flavor keeps the places its installations had in the list.
std::vector<WowInstallation> probe_ranked_installations(
    const std::vector<std::filesystem::path>& prefixes);

// The modification time of the newest combat log in an installation's logs folder.
using NewestLogTime =
    std::function<std::optional<std::filesystem::file_time_type>(const WowInstallation&)>;

// True when `a` belongs before `b`: the one whose flavor runs comes first; of two
// classic-flavor installations (which run under the same executable names) the one
// whose newest log is newer, or which has one when the other has none; else equal.
bool compare_installations(const WowInstallation& a, const WowInstallation& b, RunningGames running,
                           const NewestLogTime& newest_log_time);

// A stable sort by compare_installations with each logs folder listed once. The
// comparison is not a strict weak order (a classic pair is ordered while each is equal
// to a retail one between them), so the result is that of an insertion sort, which is
// fully defined for it.
void sort_installations(std::vector<WowInstallation>& installations, RunningGames running);

}  // namespace quillmar::watcher
