#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/error.h"

namespace quillmar::upload {

// A file chosen for upload, as examined before its record is made.
struct ChosenFile {
  std::filesystem::path path;
  // The path's last component, invalid UTF-8 replaced.
  std::string file_name;
  // The size when the upload started.
  std::uint64_t size = 0;
};

// Fails with "File not found: <path>", "Invalid file name" (a root, or a path ending
// in "..") or the file system's message when the size cannot be read.
support::Result<ChosenFile> examine_file(const std::string& file_path);

// The last component: trailing separators and "." components are skipped; none for a
// root, ".", or a path ending in "..". Invalid UTF-8 is replaced.
std::optional<std::string> path_file_name(const std::filesystem::path& path);

// The current size of a regular file, with the file system's message on failure (a
// folder fails as "Is a directory").
support::Result<std::uint64_t> regular_file_size(const std::filesystem::path& path);

}  // namespace quillmar::upload
