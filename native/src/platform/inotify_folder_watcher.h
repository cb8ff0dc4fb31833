#pragma once

#include <filesystem>
#include <memory>

#include "platform/folder_watcher.h"

namespace quillmar::platform {

// Watches `folder` through inotify; events go to `sender` from a thread of the watch.
support::Result<std::unique_ptr<FolderWatcher>> watch_with_inotify(
    const std::filesystem::path& folder, FolderEventSender sender);

}  // namespace quillmar::platform
