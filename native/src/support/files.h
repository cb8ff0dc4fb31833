#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

#include "support/error.h"

namespace quillmar::support {

// Writes a whole file so that readers see either the old or the new content, never a
// half-written one: a temporary file in the same folder, flushed to disk, then renamed
// over the target. The new file gets `mode` (subject to nothing: umask is bypassed).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode = 0644);

// Writes every byte to the descriptor, resuming after interruptions and short writes.
Result<void> write_all(int fd, std::string_view bytes);

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// A file the program reads at start (settings, saved sign-in, key file): opened
// without blocking, so that a FIFO or a device in its place never hangs the program,
// and read only when it is a regular file of at most `max_bytes` (links are followed).
// Errors name the path: "'<path>' is not a regular file", "'<path>' is larger than N
// bytes", or the system's error.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// A file opened for reading and its status. The caller closes `fd`.
struct OpenedForReading {
  int fd = -1;
  struct stat info {};
};

// Opens a file for reading without waiting, so that a FIFO or a device put in place of
// a file never hangs the opener (links are followed); the descriptor then reads
// normally. What the file is, the caller decides from `info`. Errors: the system's.
Result<OpenedForReading> open_for_reading(const std::filesystem::path& path);

// open_for_reading, kept only when it is a regular file: a followed log, a file read
// line by line. The caller closes the descriptor. Errors: the quoted path and " is not
// a regular file", or the system's error.
Result<int> open_regular_file(const std::filesystem::path& path);

// Creates `path` and its missing parents; the last component gets `mode`, and an
// existing folder is narrowed to it.
Result<void> create_private_dir(const std::filesystem::path& path, mode_t mode = 0700);

// Which file a path names: two paths name the same file when device and inode agree.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity identity_of(const struct stat& info);
// The identity of what `path` names (links followed); nullopt when it cannot be read.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// "os error" text of errno values, as file-system failures are reported.
std::string errno_text(int error);

}  // namespace quillmar::support
