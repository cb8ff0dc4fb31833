#include "upload/chosen_file.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>

#include "support/files.h"
#include "support/utf8.h"

namespace quillmar::upload {

std::optional<std::string> path_file_name(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".")
      continue;
    parts.push_back(part);
  }
  if (parts.empty())
    return std::nullopt;
  const auto& last = parts.back();
  if (last == ".." || last == path.root_directory() || last == path.root_name())
    return std::nullopt;
  return support::utf8_lossy(last.native());
}

support::Result<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return support::fail(support::errno_text(errno));
  if (S_ISDIR(info.st_mode))
    return support::fail(support::errno_text(EISDIR));
  return static_cast<std::uint64_t>(info.st_size);
}

support::Result<ChosenFile> examine_file(const std::string& file_path) {
  ChosenFile file;
  file.path = file_path;
  struct stat info {};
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
