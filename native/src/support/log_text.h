#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/line_file.h"

namespace quillmar::support {

// The lines of a buffered log: the header lines, then the lines of a line file that
// are valid UTF-8 and not longer than kMaxLineBytes (the others are skipped). No file,
// or a file that does not exist, adds no lines; one that exists but cannot be opened is
// a failure.
class LogLineReader {
 public:
  static Result<LogLineReader> open(std::vector<std::string> header_lines,
                                    const std::optional<std::filesystem::path>& file);

  // The next line without its line end, valid until the next call; nullopt at the end.
  Result<std::optional<std::string_view>> next();

 private:
  LogLineReader(std::vector<std::string> header_lines, std::optional<LineFileReader> file);

  std::vector<std::string> header_lines_;
  std::size_t header_index_ = 0;
  std::optional<LineFileReader> file_;
};

// How the lines become one text.
enum class LineEnds {
  kAfterEach,  // every line followed by a line feed
  kBetween,    // a line feed between two lines, none after the last
};

// The buffered log's lines as one text, streamed: never more than a line is held.
class LogTextReader {
 public:
  static Result<LogTextReader> open(std::vector<std::string> header_lines,
                                    const std::optional<std::filesystem::path>& file,
                                    LineEnds ends);

  // Fills the front of `out` and answers how many bytes; 0 only at the end.
  Result<std::size_t> read(std::span<char> out);

  // Lines handed out so far.
  std::uint64_t line_count() const { return line_count_; }

 private:
  LogTextReader(LogLineReader lines, LineEnds ends) : lines_(std::move(lines)), ends_(ends) {}

  LogLineReader lines_;
  LineEnds ends_;
  std::string_view before_;
  std::string_view line_;
  std::string_view after_;
  std::uint64_t line_count_ = 0;
};

// The number of lines a LogLineReader gives for the same header and file.
Result<std::uint64_t> count_log_lines(std::vector<std::string> header_lines,
                                      const std::optional<std::filesystem::path>& file);

}  // namespace quillmar::support
