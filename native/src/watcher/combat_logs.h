#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace quillmar::watcher {

// A combat log found in a folder, with the modification time its listing gave.
struct CombatLogFile {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

// A name that is valid text, at least 12 bytes long, begins with "WoWCombatLog" and
// ends with ".txt", letter case included.
bool is_combat_log_file_name(std::string_view name);

// Hands each entry of a folder to `visit`, in the listing's order, and answers the
// error that ended the listing early (before the first entry or part-way), if any.
using FolderListing = std::function<std::error_code(
    const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path& entry)>& visit)>;

// The real listing of a folder (without sub-folders).
std::error_code list_folder(const std::filesystem::path& folder,
                            const std::function<void(const std::filesystem::path&)>& visit);

// The newest combat log of `folder` by modification time, each entry's time read once,
// so that equal times keep the listing's order. Only regular files (or symlinks to
// them) count; unreadable entries are skipped, and a listing that fails part-way
// answers the newest of what it listed. nullopt when nothing listed is a combat log.
std::optional<CombatLogFile> newest_combat_log_file(const std::filesystem::path& folder,
                                                    const FolderListing& list = list_folder);

// The path of newest_combat_log_file.
std::optional<std::filesystem::path> newest_combat_log(const std::filesystem::path& folder);

// The newest log below a folder the user named: the folder itself when it is a "Logs"
// folder, else its "Logs" sub-folder when there is one, else the newest of the logs
// in each flavor folder's "Logs" sub-folder (an earlier flavor wins equal times).
std::optional<std::filesystem::path> find_newest_log_in_dir(const std::filesystem::path& folder);

}  // namespace quillmar::watcher
