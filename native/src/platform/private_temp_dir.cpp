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
  return *path_;
}

}  // namespace quillmar::platform
