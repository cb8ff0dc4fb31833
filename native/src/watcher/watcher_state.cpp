/*
 * Builds the one-line diagnostic texts of the watcher's session records and reads a state's
 * session serial. Record gathers "Name { a: 1, b: 2 }" through chained field calls, ended by done.
 * Describe is the visitor for WatcherState, one call per alternative. It lists each record's
 * fields in the order they are declared but leaves out serial, and it writes nested encounters as
 * their own text wrapped in Some(...) or as None.
 */
#include "watcher/watcher_state.h"

#include "support/logging.h"

namespace quillmar::watcher {
namespace {

// Builds "Name { a: 1, b: 2 }" one field at a time.
class Record {
 public:
  explicit Record(std::string_view name) : text_(name) { text_ += " {"; }

  Record& field(std::string_view name, std::string_view value) {
    // The first field follows "{" after a space, later ones after a comma: Record("A").field("x",
    // "1").field("y", "2").done() gives "A { x: 1, y: 2 }", and a Record with no fields gives "A {
    // }".
    text_ += first_ ? " " : ", ";
    first_ = false;
    text_ += name;
    text_ += ": ";
    text_ += value;
    return *this;
  }
  // There is one overload per integer width the records use, so each field's type picks its
  // to_string without an ambiguous conversion.
  Record& field(std::string_view name, std::int64_t value) {
    return field(name, std::to_string(value));
  }
  Record& field(std::string_view name, std::uint64_t value) {
    return field(name, std::to_string(value));
  }
  Record& field(std::string_view name, std::int32_t value) {
    return field(name, std::to_string(value));
  }
  Record& flag(std::string_view name, bool value) { return field(name, value ? "true" : "false"); }
  Record& text(std::string_view name, std::string_view value) {
    // Texts go through log_quoted, while field values are written as given, so names appear quoted
    // and numbers bare.
    return field(name, support::log_quoted(value));
  }

  // The buffer is moved out, which spends the Record; call this once, last in the chain.
  std::string done() { return std::move(text_) + " }"; }

 private:
  std::string text_;
  bool first_ = true;
};

// Uses the same None and Some(...) form as the optional overloads below.
std::string optional_encounter(const std::optional<ActiveEncounter>& encounter) {
  return encounter ? "Some(" + diagnostic_text(*encounter) + ")" : "None";
}

struct Describe {
  std::string operator()(const Idle&) const { return "Idle"; }
  std::string operator()(const MythicPlus& s) const {
    return Record("MythicPlus")
        .field("session_id", diagnostic_text(s.session_id))
        .text("dungeon_name", s.dungeon_name)
        .field("zone_id", s.zone_id)
        .field("key_level", s.key_level)
        .field("start_line", s.start_line)
        .field("encounter_idx", s.encounter_idx)
        .field("current_boss_encounter", optional_encounter(s.current_boss_encounter))
        .done();
  }
  std::string operator()(const Raid& s) const {
    return Record("Raid")
        .field("session_id", diagnostic_text(s.session_id))
        .text("zone_name", s.zone_name)
        .field("zone_id", s.zone_id)
        .field("encounter_idx", s.encounter_idx)
        .field("current_encounter", optional_encounter(s.current_encounter))
        .flag("is_dungeon", s.is_dungeon)
        .done();
  }
  std::string operator()(const PausedRaid& s) const {
    return Record("PausedRaid")
        .field("session_id", diagnostic_text(s.session_id))
        .text("zone_name", s.zone_name)
        .field("zone_id", s.zone_id)
        .field("encounter_idx", s.encounter_idx)
        .field("paused_at", s.paused_at)
        .field("grace_period_ms", s.grace_period_ms)
        .flag("is_dungeon", s.is_dungeon)
        .done();
  }
};

}  // namespace

// Every alternative other than Idle carries a serial, so one generic branch serves MythicPlus,
// Raid and PausedRaid; an added alternative without a serial member would fail to compile here.
std::optional<SessionSerial> session_serial(const WatcherState& state) {
  return std::visit(
      [](const auto& s) -> std::optional<SessionSerial> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Idle>)
          return std::nullopt;
        else
          return s.serial;
      },
      state);
}

std::string diagnostic_text(const WatcherState& state) {
  // std::visit needs Describe to cover all four alternatives.
  return std::visit(Describe{}, state);
}

std::string diagnostic_text(const ActiveEncounter& encounter) {
  return Record("ActiveEncounter")
      .text("encounter_name", encounter.encounter_name)
      .field("encounter_id", encounter.encounter_id)
      .field("difficulty_id", encounter.difficulty_id)
      .field("group_size", encounter.group_size)
      .field("start_line", encounter.start_line)
      .done();
}

std::string diagnostic_text(const std::optional<std::string>& text) {
  return text ? "Some(" + support::log_quoted(*text) + ")" : "None";
}

std::string diagnostic_text(const std::optional<std::int32_t>& number) {
  return number ? "Some(" + std::to_string(*number) + ")" : "None";
}

}  // namespace quillmar::watcher
