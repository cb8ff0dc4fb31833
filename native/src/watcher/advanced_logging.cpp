/*
 * Tracks whether advanced combat logging is on, in a flag shared under a lock through the intake
 * handles. Either a COMBATANT_INFO line read during intake or the first 50 lines of the log file,
 * checked when a session is about to begin, can set it. Whichever call first sets the flag sends
 * one "enabled" activity entry. Sessions that the gate refuses can then send the required event to
 * the application.
 */
#include "watcher/advanced_logging.h"

#include "support/json.h"
#include "support/line_file.h"
#include "support/logging.h"
#include "support/utf8.h"

namespace quillmar::watcher {
namespace {

constexpr int kHeaderLines = 50;
constexpr std::string_view kEnabledEntry = "Advanced combat logging enabled";
constexpr std::string_view kRequiredMessage = "Advanced combat logging required";

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// A line passes when it holds both version markers, or when it holds COMBATANT_INFO alone.
bool shows_advanced_logging(std::string_view line) {
  return (line.find("COMBAT_LOG_VERSION") != std::string_view::npos &&
          line.find("ADVANCED_LOG_ENABLED,1") != std::string_view::npos) ||
         line.find("COMBATANT_INFO") != std::string_view::npos;
}

// Nothing is sent without an application handle. The name key is either zoneName or dungeonName,
// and the emit result is ignored.
void send_required(const IntakeHandles& handles, std::string_view name_key, std::string_view name) {
  if (!handles.app_handle)
    return;
  support::json::Json payload = support::json::Json::object();  // keys in byte order
  payload["message"] = kRequiredMessage;
  payload[std::string(name_key)] = name;
  (void)shell::emit_json(*handles.app_handle, kAdvancedLoggingRequiredEvent, payload);
}

}  // namespace

bool has_advanced_logging_header(const std::filesystem::path& path) {
  auto reader = support::LineFileReader::open(path);
  if (!reader)
    return false;
  for (int read = 0; read < kHeaderLines; ++read) {
    auto line = reader->next();
    // A read error or the end of the file stops the scan with false.
    if (!line || !*line)
      return false;
    // A line that is not valid UTF-8 is skipped but still counts toward the 50.
    if (support::is_valid_utf8(**line) && shows_advanced_logging(**line))
      return true;
  }
  return false;
}

void note_combatant_info(IntakeCall& call) {
  {
    // Only the call that changes the flag from off to on goes on to log and send the entry, and it
    // does so after the lock is released. advanced_logging_seen is set on every call.
    auto flag = call.handles.advanced_logging->lock();
    call.advanced_logging_seen = true;
    if (*flag)
      return;
    *flag = true;
  }
  log()->info("Advanced logging detected");
  send_activity(call.handles, ActivityLogEntry::success(std::string(kEnabledEntry)));
}

bool pass_advanced_logging_gate(IntakeCall& call) {
  bool confirmed = false;
  {
    auto flag = call.handles.advanced_logging->lock();
    // The lock is held during the header scan, so two gates running at once cannot both confirm
    // and both send the entry.
    if (!*flag && has_advanced_logging_header(call.path)) {
      *flag = true;
      confirmed = true;
    }
  }
  if (confirmed) {
    log()->info("Advanced logging confirmed from file header");
    send_activity(call.handles, ActivityLogEntry::success(std::string(kEnabledEntry)));
  }
  // The flag is read again under a new lock, because another caller may have set it since the
  // block above.
  const bool on = *call.handles.advanced_logging->lock();
  if (on)
    call.advanced_logging_seen = true;
  return on;
}

void send_advanced_logging_required_for_zone(const IntakeHandles& handles,
                                             std::string_view zone_name) {
  send_required(handles, "zoneName", zone_name);
}

void send_advanced_logging_required_for_key(const IntakeHandles& handles,
                                            std::string_view dungeon_name) {
  send_required(handles, "dungeonName", dungeon_name);
}

}  // namespace quillmar::watcher
