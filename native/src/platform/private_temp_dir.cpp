#include "platform/private_temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/app_dirs.h"
#include "support/files.h"
#include "support/logging.h"

namespace quillmar::platform {
namespace {

constexpr std::string_view kPrefix = "quillmar-";
// mkdtemp's six letters and digits.
constexpr std::size_t kRandomChars = 6;
constexpr int kAttempts = 16;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_our_name(std::string_view name) {
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kRandomChars)
    return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in the folder `dir` ("." and ".." left out), read through a descriptor of
// its own so that `dir`'s position is left alone.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0)
    return names;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    ::close(own);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// The file system and mount an entry lies on; `mount` is 0 where the kernel does not
// tell it. A bind mount of a folder of the same file system shows only in its mount.
struct MountOf {
  dev_t device = 0;
  std::uint64_t mount = 0;
};

// Of the entry `name` in `dir`, or of `dir` itself for "". Links are not followed.
std::optional<MountOf> mount_of(int dir, const char* name) {
  struct statx st {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_TYPE | STATX_MNT_ID, &st) != 0)
    return std::nullopt;
  return MountOf{makedev(st.stx_dev_major, st.stx_dev_minor),
                 (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0};
}

bool is_other_mount(const MountOf& entry, const MountOf& folder) {
  return entry.device != folder.device ||
         (entry.mount != 0 && folder.mount != 0 && entry.mount != folder.mount);
}

// Removes everything in the folder `dir`, relative to its descriptor, never following a
// link and never entering or removing what lies on another mount than `folder` (a bind
// or FUSE mount inside a leftover holds someone's files); those are added to
// `mounts`. What cannot be removed stays.
void remove_contents(int dir, const MountOf& folder, const std::filesystem::path& path,
                     std::vector<std::filesystem::path>& mounts) {
  for (const auto& name : names_in(dir)) {
    const auto mount = mount_of(dir, name.c_str());
    if (!mount)
      continue;
    if (is_other_mount(*mount, folder)) {
      mounts.push_back(path / name);
      continue;
    }
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(dir, name.c_str(), 0);
      continue;
    }
    const int child = ::openat(dir, name.c_str(), kDirFlags);
    if (child < 0)
      continue;
    // Mounted on between the look and the opening: left alone as well.
    const auto opened = mount_of(child, "");
    if (!opened || is_other_mount(*opened, folder)) {
      mounts.push_back(path / name);
      ::close(child);
      continue;
    }
    remove_contents(child, folder, path / name, mounts);
    ::close(child);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

struct HeldFolder {
  std::filesystem::path path;
  int hold = -1;
};

// Makes the folder and takes its lock. Another start's sweep may take the lock between
// the two and remove the new folder; then a new one is made.
support::Result<HeldFolder> make_held_folder(const std::filesystem::path& base) {
  const std::string pattern = (base / (std::string(kPrefix) + "XXXXXX")).string();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp creates the folder with mode 0700.
    if (::mkdtemp(name.data()) == nullptr)
      return support::fail(support::errno_text(errno));
    const int fd = ::open(name.data(), kDirFlags);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT)
        continue;
      ::rmdir(name.data());
      return support::fail(support::errno_text(error));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK)
        continue;  // a sweep holds it and removes it
      // A file system without locks: no sweep can lock the folder either, so none
      // removes it.
      return HeldFolder{name.data(), -1};
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(name.data(), &named) == 0 &&
        same_file(held, named)) {
      return HeldFolder{name.data(), fd};
    }
    ::close(fd);
  }
  return support::fail("could not make a private temporary folder under " + base.string());
}

}  // namespace

PrivateTempDir::~PrivateTempDir() {
  if (hold_ >= 0)
    ::close(hold_);
}

support::Result<std::filesystem::path> PrivateTempDir::get() {
  std::lock_guard lock(mutex_);
  if (path_)
    return *path_;
  auto made = make_held_folder(temp_base(env_));
  if (!made)
    return std::unexpected(made.error());
  path_ = made->path;
  hold_ = made->hold;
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
  // A kept installer holds the folder through its own copy of the descriptor.
  if (hold_ >= 0)
    ::close(hold_);
  hold_ = -1;
  path_.reset();
  made_here_ = false;
  kept_.clear();
}

int PrivateTempDir::hold_descriptor() {
  std::lock_guard lock(mutex_);
  return hold_;
}

std::vector<std::filesystem::path> PrivateTempDir::remove_leftovers() {
  std::vector<std::filesystem::path> removed;
  if (!env_)
    return removed;
  const auto base = temp_base(env_);
  const int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0)
    return removed;
  const auto base_mount = mount_of(base_fd, "");
  for (const auto& name : names_in(base_fd)) {
    if (!is_our_name(name))
      continue;
    struct stat named {};
    if (::fstatat(base_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid() || (named.st_mode & 07777) != 0700)
      continue;
    const int fd = ::openat(base_fd, name.c_str(), kDirFlags);
    if (fd < 0)
      continue;
    struct stat opened {};
    const auto mount = mount_of(fd, "");
    // A folder whose lock cannot be taken belongs to a living run (or lies where there
    // are no locks): kept. Our own folder is held by `hold_`.
    if (::fstat(fd, &opened) == 0 && same_file(named, opened) && mount &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::vector<std::filesystem::path> mounts;
      // A folder mounted on in place of a leftover is someone's: not entered.
      if (base_mount && is_other_mount(*mount, *base_mount))
        mounts.push_back(base / name);
      else
        remove_contents(fd, *mount, base / name, mounts);
      if (mounts.empty()) {
        if (::unlinkat(base_fd, name.c_str(), AT_REMOVEDIR) == 0)
          removed.push_back(base / name);
      } else {
        for (const auto& mount_point : mounts)
          support::logger(support::targets::kLib)
              ->warn("Left the temporary folder of an earlier run in place: {} is a mount point",
                     support::log_quoted(mount_point.string()));
      }
    }
    ::close(fd);
  }
  ::close(base_fd);
  return removed;
}

}  // namespace quillmar::platform
