/*
 * Turns a list of header lines and an optional line file into a stream of lines, and that stream
 * into one text. LogLineReader hands out the header lines first, then the file's lines, skipping
 * any the file reader flags as overlong or that fail is_valid_utf8. LogTextReader pulls one line
 * at a time from it and copies a pending line-feed prefix, the line and a pending suffix into the
 * caller's buffer, over as many read calls as that takes. count_log_lines runs the same line
 * reader to its end, so its count matches what a LogTextReader over the same inputs hands out.
 */
#include "support/log_text.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "support/utf8.h"

namespace quillmar::support {
namespace {

constexpr std::string_view kLineFeed = "\n";

// Copies as much of `from` as fits at out[filled...] and drops it from `from`.
void take(std::string_view& from, std::span<char> out, std::size_t& filled) {
  // n is bounded by the free space left in out, so a piece larger than out is copied over several
  // calls while `from` keeps the rest.
  const std::size_t n = std::min(from.size(), out.size() - filled);
  std::memcpy(out.data() + filled, from.data(), n);
  from.remove_prefix(n);
  filled += n;
}

}  // namespace

LogLineReader::LogLineReader(std::vector<std::string> header_lines,
                             std::optional<LineFileReader> file)
    : header_lines_(std::move(header_lines)), file_(std::move(file)) {}

Result<LogLineReader> LogLineReader::open(std::vector<std::string> header_lines,
                                          const std::optional<std::filesystem::path>& file) {
  if (!file)
    return LogLineReader(std::move(header_lines), std::nullopt);
  auto reader = LineFileReader::open(*file);
  if (!reader) {
    // Only a file that is not there counts as empty; any other failure is one.
    std::error_code ec;
    // The non-throwing exists is used; if the check itself fails (ec set), the open error is
    // returned rather than the file being treated as absent.
    if (!std::filesystem::exists(*file, ec) && !ec)
      return LogLineReader(std::move(header_lines), std::nullopt);
    return std::unexpected(std::move(reader.error()));
  }
  return LogLineReader(std::move(header_lines), std::move(*reader));
}

Result<std::optional<std::string_view>> LogLineReader::next() {
  if (header_index_ < header_lines_.size())
    return std::optional<std::string_view>(header_lines_[header_index_++]);
  if (!file_)
    return std::optional<std::string_view>();
  for (;;) {
    auto line = file_->next();
    // A read error or the end of the file is passed on unchanged.
    if (!line || !*line)
      return line;
    // Overlong lines come out as empty views, so overlong() is what drops them; they cannot be
    // told apart by their content.
    if (!file_->overlong() && is_valid_utf8(**line))
      return line;
  }
}

Result<LogTextReader> LogTextReader::open(std::vector<std::string> header_lines,
                                          const std::optional<std::filesystem::path>& file,
                                          LineEnds ends) {
  auto lines = LogLineReader::open(std::move(header_lines), file);
  if (!lines)
    return std::unexpected(std::move(lines.error()));
  return LogTextReader(std::move(*lines), ends);
}

Result<std::size_t> LogTextReader::read(std::span<char> out) {
  std::size_t filled = 0;
  // The three views form a queue drained in order. line_ views the line reader's current line,
  // which stays valid only until the next call, so next is called only once all three views are
  // empty.
  while (filled < out.size()) {
    if (!before_.empty()) {
      take(before_, out, filled);
    } else if (!line_.empty()) {
      take(line_, out, filled);
    } else if (!after_.empty()) {
      take(after_, out, filled);
    } else {
      auto line = lines_.next();
      if (!line)
        return std::unexpected(std::move(line.error()));
      // No more lines: the loop stops with whatever was filled, and a call that finds nothing left
      // returns 0.
      if (!*line)
        break;
      // For the lines "a" and "b", kBetween gives before_ empty then "\n", so the text is "a\nb";
      // kAfterEach gives after_ "\n" each time, so the text is "a\nb\n".
      before_ = ends_ == LineEnds::kBetween && line_count_ > 0 ? kLineFeed : std::string_view();
      line_ = **line;
      after_ = ends_ == LineEnds::kAfterEach ? kLineFeed : std::string_view();
      ++line_count_;
    }
  }
  return filled;
}

Result<std::uint64_t> count_log_lines(std::vector<std::string> header_lines,
                                      const std::optional<std::filesystem::path>& file) {
  auto lines = LogLineReader::open(std::move(header_lines), file);
  if (!lines)
    return std::unexpected(std::move(lines.error()));
  std::uint64_t count = 0;
  for (;;) {
    auto line = lines->next();
    if (!line)
      return std::unexpected(std::move(line.error()));
    if (!*line)
      return count;
    ++count;
  }
}

}  // namespace quillmar::support
