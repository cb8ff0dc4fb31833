#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace quillmar::upload {

// A quick look at the beginning of a combat-log file.
struct LogFileAnalysis {
  std::string file_name;
  std::uint64_t file_size = 0;
  // Non-blank lines examined.
  std::uint64_t line_count = 0;
  // First words of the first and last non-blank lines examined: a log line's date.
  std::optional<std::string> first_timestamp;
  std::optional<std::string> last_timestamp;
  bool has_advanced_logging = false;

  friend bool operator==(const LogFileAnalysis&, const LogFileAnalysis&) = default;
};

support::json::Ordered to_json(const LogFileAnalysis& analysis);

// Reading stops after the first non-blank line numbered above this (from 0, blank
// lines included).
inline constexpr std::uint64_t kLastExaminedLineNumber = 1000;
// A line longer than this ends the analysis with an error, so a file without line
// endings is never gathered into memory.
inline constexpr std::size_t kMaxAnalyzedLineBytes = 1024 * 1024;

// Examines the file's first lines; fails with the system's error text when it cannot
// be opened, read or measured, and "stream did not contain valid UTF-8" for a line
// that is not UTF-8.
support::Result<LogFileAnalysis> analyze_log_file(const std::string& file_path);

// The combat-log files directly in a folder ("WoWCombatLog" ... ".txt"), newest first;
// an unreadable folder gives an empty list.
std::vector<std::string> detect_log_files(const std::string& folder);

// A combat log as detect_log_files lists it, with its time when it could be read.
struct ListedLog {
  std::filesystem::path path;
  std::optional<std::filesystem::file_time_type> modified;
};

// Newest first, equal times in their order. An entry without a time counts as equal to
// every other, so it keeps its place and nothing moves past it: the entries between two
// such are ordered among themselves.
void order_newest_first(std::vector<ListedLog>& logs);

}  // namespace quillmar::upload
