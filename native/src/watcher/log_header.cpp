/*
 * Reads what a log file already holds when the watcher takes it up. read_log_header looks for the
 * first header line among the file's opening lines. scan_world_markers replays marker placements,
 * removals and zone changes up to a byte length. set_header_lines copies a header into the chosen
 * upload buffers. Both readers strip the trailing carriage return before inspecting a line.
 */
#include "watcher/log_header.h"

#include <string_view>

#include "support/line_file.h"
#include "support/utf8.h"
#include "watcher/parser.h"

namespace quillmar::watcher {
namespace {

// The reader cuts at the line feed; the game ends its lines with CR LF.
std::string_view without_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

bool contains(std::string_view line, std::string_view part) {
  return line.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<LogHeader> header_of_line(std::string_view line) {
  // The marker may appear anywhere in the line. The advanced flag likewise comes from a substring
  // match.
  if (!contains(line, "COMBAT_LOG_VERSION") || !support::is_valid_utf8(line))
    return std::nullopt;
  return LogHeader{.lines = {std::string(line)},
                   .advanced_logging = contains(line, "ADVANCED_LOG_ENABLED,1")};
}

support::Result<LogHeader> read_log_header(const std::filesystem::path& path, int max_lines) {
  auto reader = support::LineFileReader::open(path);
  if (!reader)
    return std::unexpected(std::move(reader.error()));
  // Every line read counts toward max_lines, including skipped ones. A max_lines of 0 or less
  // reads nothing and yields an empty header.
  for (int read = 0; read < max_lines; ++read) {
    auto next = reader->next();
    if (!next)
      return std::unexpected(std::move(next.error()));
    if (!*next)
      break;
    if (auto header = header_of_line(without_carriage_return(**next)))
      return std::move(*header);
  }
  // A file without a header is not an error; it gives empty lines and advanced_logging false.
  return LogHeader{};
}

// kAll sets all three buffers; kMythicPlus sets only the key buffer and kRaid only the raid
// buffer. The encounter buffer is set only with kAll.
void set_header_lines(const IntakeHandles& handles, AwaitedHeader::Buffers which,
                      const std::vector<std::string>& lines) {
  using Buffers = AwaitedHeader::Buffers;
  if (which == Buffers::kAll || which == Buffers::kMythicPlus)
    handles.mplus_buffer->lock()->header_lines = lines;
  if (which == Buffers::kAll)
    handles.encounter_buffer->lock()->header_lines = lines;
  if (which == Buffers::kAll || which == Buffers::kRaid)
    handles.raid_buffer->lock()->header_lines = lines;
}

support::Result<WorldMarkers> scan_world_markers(const std::filesystem::path& path,
                                                 std::uint64_t length) {
  auto reader = support::LineFileReader::open(path);
  if (!reader)
    return std::unexpected(std::move(reader.error()));
  WorldMarkers markers;
  // Only what the file held when the watch began: later lines reach the intake.
  while (reader->consumed() < length) {
    auto next = reader->next();
    if (!next)
      return std::unexpected(std::move(next.error()));
    if (!*next)
      break;
    const auto line = without_carriage_return(**next);
    if (!support::is_valid_utf8(line))
      continue;
    // The substrings are tested in this order, and a line that matches one is not tested for the
    // others. A repeated placement under the same id replaces the stored line, and an unparsable
    // line changes nothing.
    if (contains(line, "WORLD_MARKER_PLACED")) {
      if (auto placed = parse_world_marker_placed(line))
        markers[placed->marker_id] = std::move(placed->line);
    } else if (contains(line, "WORLD_MARKER_REMOVED")) {
      if (const auto marker_id = parse_int_field(line))
        markers.erase(*marker_id);
    } else if (contains(line, "ZONE_CHANGE")) {
      markers.clear();
    }
  }
  return markers;
}

}  // namespace quillmar::watcher
