#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "platform/folder_watcher.h"

namespace quillmar::platform {

// Why inotify could not watch a folder.
struct InotifyFailure {
  support::Error error;  // the system's text
  // No inotify instance or watch was left (the user's or the system's limits, or
  // memory): the folder itself may well be watched another way.
  bool out_of_resources = false;
};

// Watches `folder` through inotify; events go to `sender` from a thread of the watch.
// On failure `sender` is left as it was.
std::expected<std::unique_ptr<FolderWatcher>, InotifyFailure> watch_with_inotify(
    const std::filesystem::path& folder, FolderEventSender& sender);

}  // namespace quillmar::platform
