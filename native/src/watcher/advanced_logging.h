#pragma once

#include <filesystem>
#include <string_view>

#include "watcher/intake_context.h"

// Advanced combat logging: a session may begin only while it is known to be on.
namespace quillmar::watcher {

inline constexpr std::string_view kAdvancedLoggingRequiredEvent = "advanced-logging-required";

// True when one of the file's first 50 lines holds both "COMBAT_LOG_VERSION" and
// "ADVANCED_LOG_ENABLED,1", or "COMBATANT_INFO" (a line that is not valid UTF-8 is
// skipped but counted). False when the file cannot be opened.
bool has_advanced_logging_header(const std::filesystem::path& path);

// A COMBATANT_INFO line was read: the flag is set, the first time with the record
// "Advanced logging detected" and the entry "Advanced combat logging enabled".
void note_combatant_info(IntakeCall& call);

// The gate before a session begins from a zone or a key start: while the flag is off
// the file's header is consulted (and may set it). True when the session may begin.
// The caller reports a rejection itself (its warning, its entry, then
// send_advanced_logging_required_*).
bool pass_advanced_logging_gate(IntakeCall& call);

// The event `advanced-logging-required`, sent only with the application handle:
// {"message": "Advanced combat logging required", "zoneName": ...} for a zone,
// {"dungeonName": ..., "message": "Advanced combat logging required"} for a key.
void send_advanced_logging_required_for_zone(const IntakeHandles& handles,
                                             std::string_view zone_name);
void send_advanced_logging_required_for_key(const IntakeHandles& handles,
                                            std::string_view dungeon_name);

}  // namespace quillmar::watcher
