#include "platform/folder_watcher.h"

#include <cerrno>
#include <cstdio>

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
  char hex[24];
  std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(statfs_type));
  return hex;
}

SystemFolderWatchers::SystemFolderWatchers(support::Clock& clock, Policy policy)
    : clock_(clock), policy_(policy) {}

support::Result<FolderWatch> SystemFolderWatchers::watch(const std::filesystem::path& folder) {
  struct statfs info;
  if (::statfs(folder.c_str(), &info) != 0)
    return support::fail(support::errno_text(errno));
  const auto file_system = static_cast<std::uint64_t>(info.f_type);
  const FolderWatchMode mode = policy_ == Policy::kAlwaysPoll ? FolderWatchMode::kPolling
                                                              : mode_for_file_system(file_system);

  auto [sender, receiver] = support::make_channel<FolderEvent>();
  auto watcher = mode == FolderWatchMode::kInotify
                     ? watch_with_inotify(folder, std::move(sender))
                     : watch_by_polling(folder, std::move(sender), clock_);
  if (!watcher)
    return std::unexpected(std::move(watcher.error()));
  report_mode(folder, mode, file_system);
  return FolderWatch{std::move(*watcher), std::move(receiver)};
}

void SystemFolderWatchers::report_mode(const std::filesystem::path& folder, FolderWatchMode mode,
                                       std::uint64_t file_system) {
  {
    std::lock_guard lock(mutex_);
    const auto [it, added] = reported_.try_emplace(folder, mode);
    if (!added && it->second == mode)
      return;
    it->second = mode;
  }
  const auto log = support::logger(support::targets::kLogWatcher);
  if (mode == FolderWatchMode::kInotify) {
    log->info("Watching folder {} through inotify", support::log_quoted(folder.string()));
  } else {
    log->info("Watching folder {} by looking at it once a second (file system {})",
              support::log_quoted(folder.string()), file_system_name(file_system));
  }
}

}  // namespace quillmar::platform
