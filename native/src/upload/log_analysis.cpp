/*
 * Finds combat-log files in a folder and takes a quick look at one of them. analyze_log_file reads
 * the file through LineReader, which refills a fixed buffer from an opened regular file and splits
 * it at line feeds. It records the first word of non-blank lines as timestamps, notes
 * COMBATANT_INFO, and stops past kLastExaminedLineNumber. detect_log_files lists matching names,
 * reads each modification time once, and orders them with order_newest_first.
 */
#include "upload/log_analysis.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/utf8.h"
#include "upload/chosen_file.h"

namespace quillmar::upload {
namespace {

namespace fs = std::filesystem;

// Reads lines through a fixed 8 KiB buffer; a line ends at a line feed, and a carriage
// return before it is dropped.
class LineReader {
 public:
  // Only a regular file: a FIFO or a device in its place would block the open or never
  // end.
  static support::Result<LineReader> open(const std::string& path) {
    auto file = open_chosen_file(path);
    if (!file)
      return support::fail(std::move(file.error()));
    return LineReader(std::move(*file));
  }

  // The next line, or none at the end of the file; `number` names it in errors.
  support::Result<std::optional<std::string>> next(std::uint64_t number) {
    std::string line;
    bool any = false;
    for (;;) {
      // An empty buffer is refilled. A fill that reports end of file ends the current line with
      // whatever has been gathered so far.
      if (begin_ == end_) {
        auto filled = fill();
        if (!filled)
          return support::fail(std::move(filled.error()));
        if (!*filled)
          break;
      }
      // Set once any byte has been seen, so a last line without a line feed still counts, while a
      // call at end of file returns none.
      any = true;
      const std::string_view available(buffer_.data() + begin_, end_ - begin_);
      // When the buffer holds no feed, the whole remainder is taken and the loop refills to
      // continue the same line.
      const auto feed = available.find('\n');
      const auto chunk = available.substr(0, feed);
      // The extra byte lets a carriage return still be removed. A line of exactly
      // kMaxAnalyzedLineBytes plus "\r" passes here, loses the "\r", and passes the check after
      // the loop; the same length without "\r" fails there.
      if (line.size() + chunk.size() > kMaxAnalyzedLineBytes + 1) {
        return support::fail("line " + std::to_string(number) + " is longer than " +
                             std::to_string(kMaxAnalyzedLineBytes) + " bytes");
      }
      line.append(chunk);
      begin_ += chunk.size();
      if (feed != std::string_view::npos) {
        // Steps over the feed itself, which is not part of the line.
        ++begin_;
        // Only a carriage return directly before the feed is dropped; one anywhere else stays in
        // the line.
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        break;
      }
    }
    if (!any)
      return std::optional<std::string>();
    if (line.size() > kMaxAnalyzedLineBytes) {
      return support::fail("line " + std::to_string(number) + " is longer than " +
                           std::to_string(kMaxAnalyzedLineBytes) + " bytes");
    }
    // Validation runs on each whole line, so decode_at below only ever sees valid UTF-8.
    if (!support::is_valid_utf8(line))
      return support::fail("stream did not contain valid UTF-8");
    return std::optional<std::string>(std::move(line));
  }

 private:
  explicit LineReader(OpenedFile file) : file_(std::move(file)) {}

  // False at the end of the file.
  support::Result<bool> fill() {
    for (;;) {
      // Each fill overwrites the buffer; next calls it only once begin_ reaches end_, so no unread
      // byte is lost.
      const ssize_t n = ::read(file_.fd(), buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return support::fail(support::errno_text(errno));
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      // A read of 0 bytes is end of file; begin_ and end_ are both 0, so the buffer stays empty.
      return n > 0;
    }
  }

  OpenedFile file_;
  std::array<char, 8192> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Decodes the code point at text[i] of valid UTF-8 and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  // The lead byte fixes the length, and each continuation byte adds six bits. For "é" as C3 A9:
  // ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9, length 2.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80)
    return {b0, 1};
  if (b0 < 0xE0)
    return {((b0 & 0x1Fu) << 6) | (byte(1) & 0x3Fu), 2};
  if (b0 < 0xF0)
    return {((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu), 3};
  return {((b0 & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
              (byte(3) & 0x3Fu),
          4};
}

// White space as Unicode's White_Space property defines it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The first white-space separated word of valid UTF-8, or none for a blank line.
std::optional<std::string_view> first_word(std::string_view line) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  // Walks by code point, so multi-byte spaces such as U+3000 split words just as ASCII spaces do.
  while (i < line.size()) {
    const auto [c, length] = decode_at(line, i);
    if (is_white_space(c)) {
      if (start != std::string_view::npos)
        return line.substr(start, i - start);
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start == std::string_view::npos)
    return std::nullopt;
  // When no white space follows the word, it runs to the end of the line.
  return line.substr(start);
}

bool is_combat_log_name(std::string_view name) {
  // Prefix and suffix are matched byte for byte, so "WoWCombatLog-2.txt" matches but
  // "wowcombatlog.txt" does not.
  return name.size() >= 12 && name.starts_with("WoWCombatLog") && name.ends_with(".txt");
}

}  // namespace

support::json::Ordered to_json(const LogFileAnalysis& analysis) {
  const auto optional_text = [](const std::optional<std::string>& value) {
    return value ? support::json::Ordered(*value) : support::json::Ordered(nullptr);
  };
  support::json::Ordered out = support::json::Ordered::object();
  out["file_name"] = analysis.file_name;
  out["file_size"] = analysis.file_size;
  out["line_count"] = analysis.line_count;
  out["first_timestamp"] = optional_text(analysis.first_timestamp);
  out["last_timestamp"] = optional_text(analysis.last_timestamp);
  out["has_advanced_logging"] = analysis.has_advanced_logging;
  return out;
}

support::Result<LogFileAnalysis> analyze_log_file(const std::string& file_path) {
  auto reader = LineReader::open(file_path);
  if (!reader)
    return support::fail(std::move(reader.error()));
  LogFileAnalysis analysis;
  // number counts every line from 0, blank ones included, while line_count counts only non-blank
  // lines.
  for (std::uint64_t number = 0;; ++number) {
    auto line = reader->next(number);
    if (!line)
      return support::fail(std::move(line.error()));
    if (!*line)
      break;
    const auto word = first_word(**line);
    // Blank lines advance the number but are not counted and never reach the stop check.
    if (!word)
      continue;
    ++analysis.line_count;
    // Each non-blank line overwrites last_timestamp; the first one also sets first_timestamp.
    analysis.last_timestamp = std::string(*word);
    if (!analysis.first_timestamp)
      analysis.first_timestamp = analysis.last_timestamp;
    if ((*line)->find("COMBATANT_INFO") != std::string::npos)
      analysis.has_advanced_logging = true;
    if (number > kLastExaminedLineNumber)
      break;
  }
  struct stat info {};
  // The size comes from a fresh stat after reading, so it is the file's size at this moment, not
  // when it was opened.
  if (::stat(file_path.c_str(), &info) != 0)
    return support::fail(support::errno_text(errno));
  analysis.file_size = static_cast<std::uint64_t>(info.st_size);
  // A path with no usable last component gives an empty name.
  analysis.file_name = path_file_name(file_path).value_or("");
  return analysis;
}

void order_newest_first(std::vector<ListedLog>& logs) {
  const auto newer = [](const ListedLog& a, const ListedLog& b) {
    // Dereferences modified unchecked; it is used only on runs that contain no missing time.
    return *a.modified > *b.modified;
  };
  auto begin = logs.begin();
  while (begin != logs.end()) {
    // The next entry without a time ends the current run. Only the run before it is sorted.
    const auto end =
        std::find_if(begin, logs.end(), [](const ListedLog& log) { return !log.modified; });
    std::stable_sort(begin, end, newer);
    // Steps past the timeless entry so it keeps its place; at the end of the list the loop stops.
    begin = end == logs.end() ? end : std::next(end);
  }
}

std::vector<std::string> detect_log_files(const std::string& folder) {
  std::vector<ListedLog> found;
  const auto add = [&](fs::path path) {
    std::error_code ec;
    // Read once: a time that changes while sorting must not reorder the list.
    const auto modified = fs::last_write_time(path, ec);
    found.push_back({std::move(path), ec ? std::nullopt : std::optional(modified)});
  };

  const fs::path base(folder);
  constexpr std::string_view kBaseLog = "WoWCombatLog.txt";
  std::error_code ec;
  // When WoWCombatLog.txt exists, it is added before the listing, so it stays first among entries
  // with equal times.
  const bool base_log_first = fs::exists(base / kBaseLog, ec);
  if (base_log_first)
    add(base / kBaseLog);
  // An error opening or advancing the listing ends it quietly and keeps what was found so far.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = support::utf8_lossy(it->path().filename().native());
    // The listing names each entry once; only the first one may be there already.
    if (base_log_first && it->path().filename().native() == kBaseLog)
      continue;
    if (is_combat_log_name(name))
      add(it->path());
  }
  order_newest_first(found);

  std::vector<std::string> paths;
  paths.reserve(found.size());
  // Paths are converted with invalid UTF-8 replaced, so a returned string may differ from the name
  // on disk.
  for (const auto& entry : found)
    paths.push_back(support::utf8_lossy(entry.path.native()));
  return paths;
}

}  // namespace quillmar::upload
