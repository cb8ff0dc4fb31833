#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/channel.h"
#include "support/clock.h"
#include "support/error.h"

// Change notifications for one folder, without its sub-folders, in place of the
// Windows folder-change notifications: inotify, or where inotify misses changes made
// by other machines or a FUSE daemon, a look at the folder's entries once a second.
namespace quillmar::platform {

enum class FolderEventKind { kCreated, kModified, kRemoved, kOther };

// One change: its kind (a rename counts as modified, one event for the old name and
// one for the new) and the paths concerned, the folder joined with the entry's name.
struct FolderEvent {
  FolderEventKind kind = FolderEventKind::kOther;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const FolderEvent&, const FolderEvent&) = default;
};

// The receiving side of a watch. A blocking worker loops on `receive()`, which sleeps
// until an event arrives and answers nullopt once the watcher is gone.
using FolderEvents = support::Receiver<FolderEvent>;
using FolderEventSender = support::Sender<FolderEvent>;

enum class FolderWatchMode { kInotify, kPolling };

// The handle of one folder watch. While it lives, the folder's changes flow into its
// channel from a thread of its own; destroying it stops the notifications, joins that
// thread and closes the channel, so the reader sees the end after the events before.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  virtual FolderWatchMode mode() const = 0;
  // Whether the folder's changes still reach the channel: false once the folder the
  // watch began on is no longer at its path (removed, moved away, replaced by another
  // folder) or, with inotify, the kernel ended or moved the watch. Thread-safe.
  virtual bool alive() const = 0;
};

struct FolderWatch {
  std::unique_ptr<FolderWatcher> watcher;
  FolderEvents events;
};

// Makes folder watches; the watcher is handed one when app/ wires it up. Thread-safe.
class FolderWatchers {
 public:
  virtual ~FolderWatchers() = default;
  // Fails with the system's error text when the folder cannot be watched (missing,
  // not a folder, no inotify instance or watch left).
  virtual support::Result<FolderWatch> watch(const std::filesystem::path& folder) = 0;
};

// The real folder watches. The mode of each folder follows its file system; where
// inotify has no instance or watch left (the user's limits are used up), the folder is
// polled instead and the first such fall-back logs why. The first watch of a folder,
// and any later one in another mode, logs which mode it uses.
class SystemFolderWatchers final : public FolderWatchers {
 public:
  enum class Policy {
    kByFileSystem,
    // Every folder in polling mode (tests of that mode on a local folder).
    kAlwaysPoll,
  };

  // The polling mode's once-a-second look runs on `clock`, which must outlive every
  // watch made here.
  explicit SystemFolderWatchers(support::Clock& clock, Policy policy = Policy::kByFileSystem);

  support::Result<FolderWatch> watch(const std::filesystem::path& folder) override;

 private:
  void report_mode(const std::filesystem::path& folder, FolderWatchMode mode,
                   const std::string& reason);
  void report_inotify_unavailable(const std::filesystem::path& folder, const support::Error& error);

  support::Clock& clock_;
  const Policy policy_;
  std::mutex mutex_;
  std::map<std::filesystem::path, FolderWatchMode> reported_;
  bool inotify_unavailable_reported_ = false;
};

// How a folder on a file system of this statfs type is watched: polling on FUSE (also
// ntfs-3g and virtiofs), CIFS/SMB, NFS, 9p and exFAT, inotify elsewhere.
FolderWatchMode mode_for_file_system(std::uint64_t statfs_type);
// A short name of the file system for the log ("nfs", "fuse", ...), or its number in
// hexadecimal.
std::string file_system_name(std::uint64_t statfs_type);

}  // namespace quillmar::platform
