/*
 * Chooses how each folder is watched and logs that choice. `watch` reads the folder's file system
 * type with statfs and creates the event channel. Under kByFileSystem it then tries inotify on any
 * type outside the polled table; an out-of-resources failure falls back to polling, and any other
 * inotify failure is returned. kAlwaysPoll and polled file systems go straight to polling.
 * `reported_` and `inotify_unavailable_reported_`, both guarded by `mutex_`, limit logging to a
 * folder's first watch or a change of its mode, plus one fall-back warning for the whole object.
 */
#include "platform/folder_watcher.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <sys/vfs.h>

#include "platform/inotify_folder_watcher.h"
#include "platform/polling_folder_watcher.h"
#include "support/files.h"
#include "support/logging.h"

namespace quillmar::platform {
namespace {

// statfs f_type values (linux/magic.h; kept here as older headers lack some).
struct PolledFileSystem {
  std::uint64_t type;
  std::string_view name;
};
// inotify sees only the changes made through this machine's kernel: writes from other
// machines (network file systems) and from a FUSE daemon itself go unreported.
constexpr PolledFileSystem kPolledFileSystems[] = {
    {0x65735546, "fuse"},  // also ntfs-3g (fuseblk) and virtiofs
    {0x517B, "smb"},      {0xFF534D42, "cifs"}, {0xFE534D42, "smb2"},
    {0x6969, "nfs"},      {0x01021997, "9p"},   {0x2011BAB0, "exfat"},
};

}  // namespace

// Linear scan of the table; any type not listed, unknown ones included, is watched through
// inotify.
FolderWatchMode mode_for_file_system(std::uint64_t statfs_type) {
  for (const auto& polled : kPolledFileSystems)
    if (polled.type == statfs_type)
      return FolderWatchMode::kPolling;
  return FolderWatchMode::kInotify;
}

std::string file_system_name(std::uint64_t statfs_type) {
  for (const auto& polled : kPolledFileSystems)
    if (polled.type == statfs_type)
      return std::string(polled.name);
  // Unlisted types print as hexadecimal with a 0x prefix, e.g. 0x1234 gives "0x1234"; 24 bytes
  // hold the prefix, sixteen digits and the terminator.
  char hex[24];
  std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(statfs_type));
  return hex;
}

SystemFolderWatchers::SystemFolderWatchers(support::Clock& clock, Policy policy)
    : clock_(clock), policy_(policy) {}

support::Result<FolderWatch> SystemFolderWatchers::watch(const std::filesystem::path& folder) {
  struct statfs info;
  // A missing or inaccessible folder fails here with the errno text, before any channel exists.
  if (::statfs(folder.c_str(), &info) != 0)
    return support::fail(support::errno_text(errno));
  const auto file_system = static_cast<std::uint64_t>(info.f_type);

  // `sender` is passed by reference to `watch_with_inotify`, whose contract leaves it untouched on
  // failure, so it can still move into the polling watcher below.
  auto [sender, receiver] = support::make_channel<FolderEvent>();
  if (policy_ == Policy::kByFileSystem &&
      mode_for_file_system(file_system) == FolderWatchMode::kInotify) {
    auto watcher = watch_with_inotify(folder, sender);
    if (watcher) {
      report_mode(folder, FolderWatchMode::kInotify, "");
      return FolderWatch{std::move(*watcher), std::move(receiver)};
    }
    // Only exhausted inotify resources justify polling; other errors, such as a path that is not a
    // folder, are returned as they are.
    if (!watcher.error().out_of_resources)
      return std::unexpected(std::move(watcher.error().error));
    report_inotify_unavailable(folder, watcher.error().error);
    auto polled = watch_by_polling(folder, std::move(sender), clock_);
    if (!polled)
      return std::unexpected(std::move(polled.error()));
    report_mode(folder, FolderWatchMode::kPolling, "inotify unavailable");
    return FolderWatch{std::move(*polled), std::move(receiver)};
  }

  auto watcher = watch_by_polling(folder, std::move(sender), clock_);
  if (!watcher)
    return std::unexpected(std::move(watcher.error()));
  // The reason names the file system even under kAlwaysPoll, where it was not what chose polling.
  report_mode(folder, FolderWatchMode::kPolling, "file system " + file_system_name(file_system));
  return FolderWatch{std::move(*watcher), std::move(receiver)};
}

void SystemFolderWatchers::report_inotify_unavailable(const std::filesystem::path& folder,
                                                      const support::Error& error) {
  {
    // The lock covers only the flag; the warning is written after it is released.
    std::lock_guard lock(mutex_);
    // `exchange` returns the previous value, so only the first fall-back across all folders logs;
    // later ones return here.
    if (std::exchange(inotify_unavailable_reported_, true))
      return;
  }
  support::logger(support::targets::kLogWatcher)
      ->warn(
          "inotify cannot watch {}: {}; the user's inotify instances or watches are likely "
          "used up (fs.inotify.max_user_instances, fs.inotify.max_user_watches). Folders are "
          "looked at once a second instead",
          support::log_quoted(folder.string()), error.message());
}

void SystemFolderWatchers::report_mode(const std::filesystem::path& folder, FolderWatchMode mode,
                                       const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    // try_emplace inserts on a folder's first watch. E.g. a folder watched through inotify and
    // then polled logs twice, and a third, polled watch logs nothing.
    const auto [it, added] = reported_.try_emplace(folder, mode);
    if (!added && it->second == mode)
      return;
    // A mode change for a known folder is recorded so that the same mode is not logged again.
    it->second = mode;
  }
  const auto log = support::logger(support::targets::kLogWatcher);
  if (mode == FolderWatchMode::kInotify) {
    log->info("Watching folder {} through inotify", support::log_quoted(folder.string()));
  } else {
    log->info("Watching folder {} by looking at it once a second ({})",
              support::log_quoted(folder.string()), reason);
  }
}

}  // namespace quillmar::platform
