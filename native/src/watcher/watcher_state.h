#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The session state of the watcher and its records. Copies are deep (plain values).
namespace quillmar::watcher {

// Tells sessions apart inside the program: every raid, dungeon or key that begins gets
// the next number, kept through pauses and resumptions. Never shown, never sent, and
// not part of the diagnostic text.
using SessionSerial = std::uint64_t;

// The encounter in progress.
struct ActiveEncounter {
  std::string encounter_name;
  std::int32_t encounter_id = 0;
  std::int32_t difficulty_id = 0;
  std::int32_t group_size = 0;
  // The byte position after the ENCOUNTER_START line; 0 when the encounter began a
  // session from Idle.
  std::uint64_t start_line = 0;

  friend bool operator==(const ActiveEncounter&, const ActiveEncounter&) = default;
};

struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};

struct MythicPlus {
  std::optional<std::string> session_id;  // the live session's, once its start answered
  std::string dungeon_name;
  std::int32_t zone_id = 0;
  std::int32_t key_level = 0;
  std::uint64_t start_line = 0;  // the byte position after the key's start line
  std::int32_t encounter_idx = 0;
  std::optional<ActiveEncounter> current_boss_encounter;
  SessionSerial serial = 0;

  friend bool operator==(const MythicPlus&, const MythicPlus&) = default;
};

struct Raid {
  std::optional<std::string> session_id;
  std::string zone_name;  // "Raid" or "Dungeon" for a session begun by an encounter
  std::int32_t zone_id = 0;
  std::int32_t encounter_idx = 0;  // encounters ended so far
  std::optional<ActiveEncounter> current_encounter;
  bool is_dungeon = false;
  SessionSerial serial = 0;

  friend bool operator==(const Raid&, const Raid&) = default;
};

struct PausedRaid {
  std::optional<std::string> session_id;
  std::string zone_name;
  std::int32_t zone_id = 0;
  std::int32_t encounter_idx = 0;
  std::int64_t paused_at = 0;  // milliseconds since 1970, UTC clock
  std::int64_t grace_period_ms = 0;
  bool is_dungeon = false;  // only raids pause, so always false
  SessionSerial serial = 0;

  friend bool operator==(const PausedRaid&, const PausedRaid&) = default;
};

// Idle at creation. The line worker, the session tasks and the commands share it behind
// one lock; its holders take it after the ApiClient and before any other watcher member.
using WatcherState = std::variant<Idle, MythicPlus, Raid, PausedRaid>;

// The serial of the session the state holds; nullopt for Idle.
std::optional<SessionSerial> session_serial(const WatcherState& state);

// The diagnostic text of log records: "Idle", or the record's name and its fields in
// order, as in
//   Raid { session_id: None, zone_name: "Dungeon", zone_id: 0, encounter_idx: 0,
//   current_encounter: Some(ActiveEncounter { ... }), is_dungeon: true }
// (on one line). Texts are quoted with backslash escapes; optional values are None or
// Some(value).
std::string diagnostic_text(const WatcherState& state);
std::string diagnostic_text(const ActiveEncounter& encounter);
std::string diagnostic_text(const std::optional<std::string>& text);
std::string diagnostic_text(const std::optional<std::int32_t>& number);

}  // namespace quillmar::watcher
