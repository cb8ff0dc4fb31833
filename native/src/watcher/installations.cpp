/*
 * Finds game installations inside Wine prefixes by resolving fixed Windows base folders and
 * checking each one for flavor folders. It also ranks installations of one flavor by their newest
 * combat log and orders a list by which flavor runs. probe_ranked_installations builds on
 * probe_wow_installations. sort_installations drives compare_installations through an insertion
 * sort, with a cache of newest log times for one call. to_json writes installations as ordered
 * JSON objects.
 */
#include "watcher/installations.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "platform/wine_prefixes.h"
#include "support/utf8.h"
#include "watcher/combat_logs.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  // With the error_code overload, a missing or unreadable path counts as not a folder and nothing
  // is thrown.
  std::error_code error;
  return fs::is_directory(path, error);
}

bool is_classic(WowFlavor flavor) {
  return flavor == WowFlavor::kClassic || flavor == WowFlavor::kClassicEra;
}

bool is_running(const WowInstallation& installation, RunningGames running) {
  return is_classic(installation.flavor) ? running.classic : running.retail;
}

std::string text_of(const fs::path& path) {
  // The native path is not guaranteed to be valid UTF-8, so invalid bytes are replaced rather than
  // failing.
  return support::utf8_lossy(path.native());
}

}  // namespace

support::json::Ordered to_json(const WowInstallation& installation) {
  support::json::Ordered object;
  object["basePath"] = text_of(installation.base_path);
  object["flavor"] = json_form(installation.flavor);
  object["logsDir"] = text_of(installation.logs_dir);
  return object;
}

support::json::Ordered to_json(const std::vector<WowInstallation>& installations) {
  auto list = support::json::Ordered::array();
  for (const auto& installation : installations)
    list.push_back(to_json(installation));
  return list;
}

std::vector<WowInstallation> installations_in(const fs::path& base) {
  std::vector<WowInstallation> found;
  for (const auto flavor : kAllFlavors) {
    const auto flavor_folder = base / install_folder(flavor);
    // Only the flavor folder must exist; the Logs path is built without being checked.
    if (is_folder(flavor_folder))
      found.push_back(WowInstallation{base, flavor, flavor_folder / "Logs"});
  }
  return found;
}

std::vector<WowInstallation> probe_wow_installations(const std::vector<fs::path>& prefixes) {
  std::vector<WowInstallation> found;
  std::set<fs::path> bases;
  for (const auto& prefix : prefixes) {
    for (const auto candidate : kCandidateBaseFolders) {
      auto base = platform::resolve_windows_path(prefix, candidate);
      // A candidate is skipped when it cannot be resolved in the prefix, is not a folder, or was
      // already reached through an earlier prefix (the set insert reports false).
      if (!base || !is_folder(*base) || !bases.insert(*base).second)
        continue;
      for (auto& installation : installations_in(*base))
        found.push_back(std::move(installation));
    }
  }
  return found;
}

std::vector<WowInstallation> probe_ranked_installations(const std::vector<fs::path>& prefixes) {
  auto probed = probe_wow_installations(prefixes);
  using Newest = std::optional<fs::file_time_type>;
  // Each installation by its own newest log: a stale installation beside a fresh one
  // in the same prefix must not ride on the fresh one's time.
  std::vector<Newest> newest(probed.size());
  // An installation whose logs folder has no combat log keeps nullopt here.
  for (std::size_t i = 0; i < probed.size(); ++i)
    if (auto log = newest_combat_log_file(probed[i].logs_dir))
      newest[i] = log->modified;

  std::vector<WowInstallation> ranked(probed.size());
  // For each flavor, `places` holds its indices in probe order and `order` holds the same indices
  // sorted newest first. The k-th place then receives the k-th best installation. For example,
  // with retail at 0 and 2, classic at 1, and index 2 newer than index 0, the result is [probed 2,
  // probed 1, probed 0].
  for (const auto flavor : kAllFlavors) {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < probed.size(); ++i)
      if (probed[i].flavor == flavor)
        places.push_back(i);
    auto order = places;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
      // a goes first only when it has a log time and b has none or an older one. Two installations
      // without logs compare equal, and stable_sort keeps their probe order.
      return newest[a] && (!newest[b] || *newest[a] > *newest[b]);
    });
    for (std::size_t k = 0; k < places.size(); ++k)
      ranked[places[k]] = std::move(probed[order[k]]);
  }
  return ranked;
}

bool compare_installations(const WowInstallation& a, const WowInstallation& b, RunningGames running,
                           const NewestLogTime& newest_log_time) {
  const bool a_runs = is_running(a, running);
  const bool b_runs = is_running(b, running);
  // An installation of a running flavor goes before one whose flavor does not run.
  if (a_runs != b_runs)
    return a_runs;
  // Past this point both run or neither does; only a pair of classic-flavor installations is
  // ordered further, and any other pair stays where it is.
  if (!is_classic(a.flavor) || !is_classic(b.flavor))
    return false;
  const auto a_time = newest_log_time(a);
  // An installation without any log never goes before another one.
  if (!a_time)
    return false;
  const auto b_time = newest_log_time(b);
  return !b_time || *b_time < *a_time;
}

void sort_installations(std::vector<WowInstallation>& installations, RunningGames running) {
  if (installations.size() < 2)
    return;
  // Keyed by logs folder, so each folder's newest log is looked up once per call, and a folder
  // with no logs caches nullopt.
  std::map<fs::path, std::optional<fs::file_time_type>> times;
  const NewestLogTime newest_log_time = [&](const WowInstallation& installation) {
    auto [it, added] = times.try_emplace(installation.logs_dir);
    if (added)
      if (auto newest = newest_combat_log_file(installation.logs_dir))
        it->second = newest->modified;
    return it->second;
  };
  // Each element moves left only past elements it strictly precedes. It stops at the first one it
  // does not precede, so equal elements keep their order.
  for (std::size_t i = 1; i < installations.size(); ++i) {
    auto moving = std::move(installations[i]);
    std::size_t at = i;
    while (at > 0 &&
           compare_installations(moving, installations[at - 1], running, newest_log_time)) {
      installations[at] = std::move(installations[at - 1]);
      --at;
    }
    installations[at] = std::move(moving);
  }
}

}  // namespace quillmar::watcher
