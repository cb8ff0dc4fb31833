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
// folder fails as "Is a directory"), or "Not a regular file: <path>" for a FIFO, a
// device or a socket, whose bytes are no file's to upload and may never end.
support::Result<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// A regular file opened for reading; closed when this ends.
class OpenedFile {
 public:
  OpenedFile(OpenedFile&& other) noexcept;
  OpenedFile& operator=(OpenedFile&&) = delete;
  ~OpenedFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  friend support::Result<OpenedFile> open_chosen_file(const std::filesystem::path& path);
  OpenedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens the file without waiting for a writer of a FIFO or a device in its place, and
// keeps it only when it is a regular file. Fails as regular_file_size does, or with the
// system's message when it cannot be opened.
support::Result<OpenedFile> open_chosen_file(const std::filesystem::path& path);

}  // namespace quillmar::upload
