#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "support/error.h"

namespace quillmar::watcher {

// Reads the complete lines a growing file holds from a byte position on. A line ends
// at a line feed; the line feed and a carriage return right before it are not part of
// the line. A last line without its line feed is not handed out: the game is still
// writing it, and the next reader starts at it. consumed() counts exactly the bytes of
// the lines handed out, line ends included, whatever they are (CRLF, LF alone).
//
// A line longer than support::kMaxLineBytes is skipped with its bytes counted, and one
// warning is logged; its bytes are counted as they are read, also before its end is
// written, so that the next reader goes on skipping it (start_at) instead of reading it
// again from its start.
//
// Lines are read in place from one buffer, so reading allocates nothing per line; the
// buffer grows only for a line longer than itself, up to the longest line kept.
class AppendedLines {
 public:
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  // Opens the file for reading (the game keeps it open and writing); only a regular
  // file is opened, without blocking on a FIFO put in its place.
  static support::Result<AppendedLines> open(const std::filesystem::path& path);

  AppendedLines(AppendedLines&& other) noexcept;
  AppendedLines& operator=(AppendedLines&& other) noexcept;
  ~AppendedLines();

  // The file's present size.
  support::Result<std::uint64_t> size() const;
  // Reading begins at `position` (bytes from the start); before the first next().
  // `inside_overlong_line`: the position lies inside an overlong line that an earlier
  // reader was skipping when it reached the end of the file.
  void start_at(std::uint64_t position, bool inside_overlong_line = false);

  // The next complete line, valid until the next call; nullopt when no complete line
  // remains.
  support::Result<std::optional<std::string_view>> next();
  // The position after the last line handed out or skipped, and after the bytes of an
  // overlong line read so far.
  std::uint64_t consumed() const { return consumed_; }
  // consumed() lies inside an overlong line whose end has not been read.
  bool inside_overlong_line() const { return skipping_; }

 private:
  explicit AppendedLines(int fd);

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;    // first byte not handed out
  std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no line feed
  std::size_t end_ = 0;      // end of the bytes read
  std::uint64_t next_read_ = 0;
  std::uint64_t consumed_ = 0;
  bool at_end_ = false;
  bool skipping_ = false;  // the bytes up to the next line feed belong to an overlong line
};

}  // namespace quillmar::watcher
