#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/watcher_state.h"

// The fights inside a running key: trash pulls cut from damage and death lines, and
// each boss encounter followed as one boss pull that live analysis may upload. Each
// entry runs with the session-state lock held (`state`, a MythicPlus) after the line was
// written into the key's buffer.
namespace quillmar::watcher {

// The line's time for the pull tracker, read once and only when a step needs it; 0
// when the timestamp does not read.
class LineTime {
 public:
  LineTime(const IntakeCall& call, const EventLine& line)
      : clock_(call.line_clock), line_(line.text) {}

  std::int64_t get() const;

 private:
  const support::Clock& clock_;
  std::string_view line_;
  mutable std::optional<std::int64_t> value_;
};

// Every line but a boss encounter's start and end: added to the running boss pull, or,
// without one, a damage line on an enemy starts or joins a trash pull (closing the idle
// ones) and the death of an enemy may close its pull.
void track_key_line(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line,
                    const LineTime& time);

// ENCOUNTER_START: the open trash pulls close and the boss pull begins.
void boss_encounter_start(IntakeCall& call, support::Locked<WatcherState>& state,
                          const EventLine& line, const LineTime& time);

// ENCOUNTER_END: the boss pull closes and, with live analysis on and the key's live
// session known, is uploaded under the next upload index.
void boss_encounter_end(IntakeCall& call, support::Locked<WatcherState>& state,
                        const EventLine& line, const LineTime& time);

}  // namespace quillmar::watcher
