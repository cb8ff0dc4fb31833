#include "watcher/log_intake.h"

#include <utility>

#include "support/logging.h"
#include "support/utf8.h"
#include "watcher/advanced_logging.h"
#include "watcher/appended_lines.h"
#include "watcher/log_header.h"
#include "watcher/mythic_plus.h"
#include "watcher/parser.h"
#include "watcher/paused_raid.h"
#include "watcher/raid_sessions.h"

namespace quillmar::watcher {
namespace {

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// A file switch may have made another file current, and set the position for it,
// while this call read the old one: then the old file's position is not stored.
void store_position(const IntakeHandles& handles, const std::filesystem::path& path,
                    std::uint64_t position, bool inside_overlong_line) {
  auto current = handles.current_path->lock();
  if (*current && **current != path)
    return;
  *handles.byte_position->lock() = position;
  *handles.overlong_line->lock() =
      inside_overlong_line ? std::optional(OverlongLine{path, position}) : std::nullopt;
}

// The first header line of a file that a switch found without one: it becomes the
// header of the buffers the switch chose, and the advanced-logging flag follows it, as
// if the switch had found it.
void take_awaited_header(IntakeCall& call, const LogHeader& header) {
  call.header_awaited = false;
  const auto& handles = call.handles;
  auto current = handles.current_path->lock();
  if (*current && **current != call.path)
    return;
  std::optional<AwaitedHeader> awaited;
  {
    auto held = handles.awaited_header->lock();
    if (!*held || (*held)->file != call.path)
      return;
    awaited = std::exchange(*held, std::nullopt);
  }
  if (header.advanced_logging)
    log()->info("Advanced logging detected in new file header");
  *handles.advanced_logging->lock() = header.advanced_logging;
  call.advanced_logging_seen = header.advanced_logging;
  set_header_lines(handles, awaited->buffers, header.lines);
}

void update_world_markers(const IntakeHandles& handles, const EventLine& line) {
  if (line.name == "WORLD_MARKER_PLACED") {
    if (auto placed = parse_world_marker_placed(line.text))
      (*handles.world_markers->lock())[placed->marker_id] = std::move(placed->line);
  } else if (line.name == "WORLD_MARKER_REMOVED") {
    if (const auto marker_id = parse_int_field(line.text))
      handles.world_markers->lock()->erase(*marker_id);
  }
}

void dispatch(IntakeCall& call, const EventLine& line) {
  auto state = call.handles.session_state->lock();
  if (std::holds_alternative<Idle>(*state))
    handle_idle_line(call, state, line);
  else if (std::holds_alternative<MythicPlus>(*state))
    handle_mythic_plus_line(call, state, line);
  else if (std::holds_alternative<Raid>(*state))
    handle_raid_line(call, state, line);
  else
    handle_paused_raid_line(call, state, line);
}

void handle_line(IntakeCall& call, std::string_view text, std::uint64_t end_position) {
  if (call.header_awaited) {
    if (const auto header = header_of_line(text))
      take_awaited_header(call, *header);
  }
  if (!is_event_line(text) || !support::is_valid_utf8(text))
    return;
  if (!call.advanced_logging_seen && text.find("COMBATANT_INFO") != std::string_view::npos)
    note_combatant_info(call);
  const EventLine line{text, event_name_of(text).value_or(std::string_view()), end_position};
  update_world_markers(call.handles, line);
  dispatch(call, line);
}

}  // namespace

support::Result<void> process_new_lines(const std::filesystem::path& path,
                                        const IntakeHandles& handles) {
  if (!handles.services)
    return support::fail("The watcher's services are not wired");
  const WowFlavor flavor = *handles.current_flavor->lock();

  auto file = AppendedLines::open(path);
  if (!file)
    return std::unexpected(std::move(file.error()));
  const auto size = file->size();
  if (!size)
    return std::unexpected(size.error());
  std::uint64_t position = 0;
  bool inside_overlong_line = false;
  bool header_awaited = false;
  {
    // The position belongs to the current file: after a switch to another one it is
    // the new file's, and reading this one from it would replay or skip its lines.
    auto current = handles.current_path->lock();
    if (*current && **current != path)
      return {};
    position = *handles.byte_position->lock();
    inside_overlong_line = *handles.overlong_line->lock() == OverlongLine{path, position};
    const auto awaited = handles.awaited_header->snapshot();
    header_awaited = awaited && awaited->file == path;
  }
  if (*size < position) {
    log()->info("File was truncated (size {} < position {}), resetting to start", *size, position);
    store_position(handles, path, 0, false);
    position = 0;
    inside_overlong_line = false;
  }
  file->start_at(position, inside_overlong_line);

  IntakeCall call(handles, path, flavor);
  call.advanced_logging_seen = *handles.advanced_logging->lock();
  call.header_awaited = header_awaited;
  for (;;) {
    support::Result<std::optional<std::string_view>> line;
    try {
      line = file->next();
      if (line && *line)
        handle_line(call, **line, file->consumed());
    } catch (...) {
      // Past the line that failed, so that it cannot fail every later call again.
      store_position(handles, path, file->consumed(), file->inside_overlong_line());
      throw;
    }
    if (!line) {
      // What was handled stays handled: the next call goes on after it.
      store_position(handles, path, file->consumed(), file->inside_overlong_line());
      return std::unexpected(std::move(line.error()));
    }
    if (!*line)
      break;
  }
  store_position(handles, path, file->consumed(), file->inside_overlong_line());
  return {};
}

}  // namespace quillmar::watcher
