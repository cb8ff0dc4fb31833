#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace quillmar::support {

// Appends lines to a file through a buffer of fixed size, so that memory does not grow
// with the file. Closing flushes; errors of the final flush are dropped.
class LineFileWriter {
 public:
  // Every line of a raid passes through here: 64 KiB writes cost an eighth of the system
  // calls of 8 KiB ones, which the line intake's speed depends on.
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  // Creates the file for writing, truncating an existing one.
  static Result<LineFileWriter> create(const std::filesystem::path& path);

  LineFileWriter(LineFileWriter&& other) noexcept;
  LineFileWriter& operator=(LineFileWriter&& other) noexcept;
  ~LineFileWriter();

  // Writes the line and a line feed. On failure nothing of the line is kept.
  Result<void> write_line(std::string_view line);
  Result<void> flush();

 private:
  explicit LineFileWriter(int fd);
  void close();

  int fd_ = -1;
  std::vector<char> buffer_;
};

// The longest line a log reader keeps, without its line end. A longer one is skipped
// with its bytes counted: a region without line ends (a hole, a device's zeros) then
// costs reading time, never memory.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Reads a file line by line through a fixed buffer; a line longer than the buffer is
// gathered separately, up to kMaxLineBytes. Line feeds are removed; a last line without
// one still counts. Only a regular file is opened (a FIFO in its place would block).
class LineFileReader {
 public:
  static Result<LineFileReader> open(const std::filesystem::path& path);

  LineFileReader(LineFileReader&& other) noexcept;
  LineFileReader& operator=(LineFileReader&& other) noexcept;
  ~LineFileReader();

  // The next line, valid until the next call; nullopt at the end of the file. A line
  // longer than kMaxLineBytes (a carriage return before its line feed not counted) is
  // not kept: it comes out empty, and overlong() tells it apart from an empty line.
  Result<std::optional<std::string_view>> next();
  // The line handed out last was longer than kMaxLineBytes.
  bool overlong() const { return overlong_; }
  // The bytes of the lines handed out so far, line feeds included.
  std::uint64_t consumed() const { return consumed_; }

 private:
  explicit LineFileReader(int fd);
  // Hands out the gathered line, or an empty overlong one.
  std::optional<std::string_view> gathered(bool skipped);

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  std::string carry_;
  bool carry_handed_out_ = false;
  bool overlong_ = false;
  std::uint64_t consumed_ = 0;
};

}  // namespace quillmar::support
