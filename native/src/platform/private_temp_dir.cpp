#include "platform/private_temp_dir.h"

#include "platform/app_dirs.h"

namespace quillmar::platform {

support::Result<std::filesystem::path> PrivateTempDir::get() {
  std::lock_guard lock(mutex_);
  if (path_)
    return *path_;
  auto made = make_private_temp_dir(env_);
  if (!made)
    return made;
  path_ = *made;
  made_here_ = true;
  return *path_;
}

void PrivateTempDir::keep(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (!path_)
    return;
  // Kept by its entry directly inside the folder.
  const auto relative = path.lexically_relative(*path_);
  if (relative.empty() || *relative.begin() == "..")
    return;
  kept_.insert(*path_ / *relative.begin());
}

void PrivateTempDir::remove() {
  std::lock_guard lock(mutex_);
  if (!path_)
    return;
  std::error_code ec;
  bool kept_any = false;
  for (auto it = std::filesystem::directory_iterator(*path_, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (kept_.contains(it->path())) {
      kept_any = true;
      continue;
    }
    std::error_code ignored;
    // Links are removed, never followed.
    std::filesystem::remove_all(it->path(), ignored);
  }
  if (!made_here_)
    return;
  if (!kept_any)
    std::filesystem::remove(*path_, ec);
  path_.reset();
  made_here_ = false;
  kept_.clear();
}

}  // namespace quillmar::platform
