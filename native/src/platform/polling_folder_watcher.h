#pragma once

#include <filesystem>
#include <memory>

#include "platform/folder_watcher.h"
#include "support/clock.h"

namespace quillmar::platform {

// Watches `folder` by comparing its entries (kind, size, modification time, inode)
// with the last look, once a second on `clock`. Creations, changes, removals and
// renames are reported as inotify would: a new non-empty file as created and then
// modified, a rename as modified for the old and the new name.
support::Result<std::unique_ptr<FolderWatcher>> watch_by_polling(
    const std::filesystem::path& folder, FolderEventSender sender, support::Clock& clock);

}  // namespace quillmar::platform
