/*
 * Examines and opens a file chosen for upload, and rejects anything that is not a regular file.
 * path_file_name picks the last meaningful path component. regular_file_size and open_chosen_file
 * both classify a stat result through size_of_regular. OpenedFile owns the descriptor and closes
 * it when destroyed; a moved-from object holds -1. examine_file combines the name and size checks
 * into a ChosenFile.
 */
#include "upload/chosen_file.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/utf8.h"

namespace quillmar::upload {

std::optional<std::string> path_file_name(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  // Iterating a path yields the root name, the root directory and each element, and a trailing
  // separator yields an empty element. Skipping empty and "." elements means "logs/a.txt/" still
  // names "a.txt".
  for (const auto& part : path) {
    if (part.empty() || part == ".")
      continue;
    parts.push_back(part);
  }
  if (parts.empty())
    return std::nullopt;
  const auto& last = parts.back();
  // A path made only of a root, such as "/", leaves the root directory as the last element, and
  // that names no file.
  if (last == ".." || last == path.root_directory() || last == path.root_name())
    return std::nullopt;
  return support::utf8_lossy(last.native());
}

namespace {

// The size of a regular file from its status, or why it is not one.
support::Result<std::uint64_t> size_of_regular(const struct stat& info,
                                               const std::filesystem::path& path) {
  // Directories are checked first, so they fail with the system's EISDIR text rather than the "Not
  // a regular file" message.
  if (S_ISDIR(info.st_mode))
    return support::fail(support::errno_text(EISDIR));
  if (!S_ISREG(info.st_mode))
    return support::fail("Not a regular file: " + support::utf8_lossy(path.native()));
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

support::Result<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return support::fail(support::errno_text(errno));
  return size_of_regular(info, path);
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

support::Result<OpenedFile> open_chosen_file(const std::filesystem::path& path) {
  auto opened = support::open_for_reading(path);
  if (!opened)
    return support::fail(std::move(opened.error()));
  // The descriptor is wrapped before the type check, so the failure return below closes it through
  // the destructor.
  OpenedFile file(opened->fd, 0);
  auto size = size_of_regular(opened->info, path);
  if (!size)
    return support::fail(std::move(size.error()));
  file.size_ = *size;
  return file;
}

support::Result<ChosenFile> examine_file(const std::string& file_path) {
  ChosenFile file;
  file.path = file_path;
  struct stat info {};
  // Any stat failure, not only a missing file, is reported as "File not found"; an empty path
  // fails without calling stat.
  if (file_path.empty() || ::stat(file.path.c_str(), &info) != 0)
    return support::fail("File not found: " + file_path);
  auto name = path_file_name(file.path);
  if (!name)
    return support::fail("Invalid file name");
  file.file_name = std::move(*name);
  auto size = regular_file_size(file.path);
  if (!size)
    return support::fail(std::move(size.error()));
  file.size = *size;
  return file;
}

}  // namespace quillmar::upload
