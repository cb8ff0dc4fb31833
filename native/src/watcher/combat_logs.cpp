/*
 * Finds WoW combat log files by name, lists folders through a FolderListing that can be replaced,
 * and keeps the newest by modification time. It also searches the folder a user named. File system
 * calls use error_code overloads, so a failure counts as no log rather than an exception.
 */
#include "watcher/combat_logs.h"

#include <system_error>

#include "support/utf8.h"
#include "watcher/wow_flavor.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;

// An error while checking counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// "x/Logs/" names the folder "x/Logs".
fs::path without_trailing_separators(fs::path folder) {
  // A trailing separator leaves no file name, so "x/Logs/" becomes "x/Logs". The relative-path
  // check stops at a root such as "/".
  while (!folder.has_filename() && folder.has_relative_path())
    folder = folder.parent_path();
  return folder;
}

}  // namespace

bool is_combat_log_file_name(std::string_view name) {
  // On Linux the native name is raw bytes, so names that are not UTF-8 are rejected.
  return name.size() >= 12 && name.starts_with("WoWCombatLog") && name.ends_with(".txt") &&
         support::is_valid_utf8(name);
}

std::error_code list_folder(const fs::path& folder,
                            const std::function<void(const fs::path&)>& visit) {
  std::error_code error;
  // The loop ends at the first error, from opening or from advancing. Entries visited before it
  // stay visited, and the error is returned.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    visit(it->path());
  return error;
}

std::optional<CombatLogFile> newest_combat_log_file(const fs::path& folder,
                                                    const FolderListing& list) {
  std::optional<CombatLogFile> newest;
  // An error that ends the listing keeps what was listed before it.
  (void)list(folder, [&](const fs::path& entry) {
    if (!is_combat_log_file_name(entry.filename().native()))
      return;
    std::error_code entry_error;
    if (!fs::is_regular_file(entry, entry_error))
      return;
    const auto modified = fs::last_write_time(entry, entry_error);
    if (entry_error)
      return;
    // Strictly newer only, so equal times keep the entry listed first.
    if (!newest || modified > newest->modified)
      newest = CombatLogFile{entry, modified};
  });
  return newest;
}

std::optional<fs::path> newest_combat_log(const fs::path& folder) {
  if (auto found = newest_combat_log_file(folder))
    return std::move(found->path);
  return std::nullopt;
}

std::optional<fs::path> find_newest_log_in_dir(const fs::path& named) {
  const auto folder = without_trailing_separators(named);
  // An existing "Logs" folder, the named one or its sub-folder, is the only place searched, even
  // if it holds no log. The flavor folders are tried only without one.
  if (folder.filename() == "Logs" && entry_exists(folder))
    return newest_combat_log(folder);
  if (entry_exists(folder / "Logs"))
    return newest_combat_log(folder / "Logs");
  std::optional<CombatLogFile> newest;
  // Flavors go in kAllFlavors order, and a missing folder simply yields nothing.
  for (const auto flavor : kAllFlavors) {
    auto found = newest_combat_log_file(folder / install_folder(flavor) / "Logs");
    if (found && (!newest || found->modified > newest->modified))
      newest = std::move(found);
  }
  if (newest)
    return std::move(newest->path);
  return std::nullopt;
}

}  // namespace quillmar::watcher
