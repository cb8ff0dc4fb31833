#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "watcher/intake_context.h"

// What a combat log already says about itself when the watcher takes it up: its header
// line and the world markers still standing at its end.
namespace quillmar::watcher {

struct LogHeader {
  // The first line holding "COMBAT_LOG_VERSION", alone; empty when there is none.
  std::vector<std::string> lines;
  // That line holds "ADVANCED_LOG_ENABLED,1".
  bool advanced_logging = false;

  friend bool operator==(const LogHeader&, const LogHeader&) = default;
};

// The header that `line` (without its line end) makes: a valid text line holding
// "COMBAT_LOG_VERSION"; nullopt for any other line.
std::optional<LogHeader> header_of_line(std::string_view line);

// Looks for the header among the first `max_lines` lines (a line that is not valid
// text, or longer than support::kMaxLineBytes, is skipped but counted). Fails when the file cannot
// be opened or read.
support::Result<LogHeader> read_log_header(const std::filesystem::path& path, int max_lines);

// Gives the buffers `which` names `lines` as their header: every uploaded log begins with
// the header of the file it was read from.
void set_header_lines(const IntakeHandles& handles, AwaitedHeader::Buffers which,
                      const std::vector<std::string>& lines);

// The markers standing after the file's first `length` bytes, each with the whole line
// that placed it: a placement stores its line under its id, a removal drops the id, a
// zone change drops them all. Lines that are not valid text or too long are skipped.
// Fails when the file cannot be opened or read.
support::Result<WorldMarkers> scan_world_markers(const std::filesystem::path& path,
                                                 std::uint64_t length);

}  // namespace quillmar::watcher
