#pragma once

#include "watcher/session_tasks.h"

// The bodies of the live-session tasks, run on a task of their own (session_task_runner.h).
// Each locks the ApiClient for its whole backend work; a start task takes the session
// state only after it, briefly, to store the id. Failures are logged and swallowed.
namespace quillmar::watcher {

// Which of the three key starts.
enum class MplusStartKind {
  kFromIdle,   // a key began while idle
  kAfterRaid,  // a key began while a raid or dungeon ran or was paused
  kNext,       // a new key replaced a running one
};

// Which of the three completions; they differ only in their failure text.
enum class CompletionKind {
  kRaidSession,      // a key interrupted a raid or dungeon
  kPreviousSession,  // a new key replaced a running key
  kMplusSession,     // a key ended with automatic upload off
};

// Opens the live session and stores its id into the Raid it was started for. When the
// state holds anything else by the time the answer arrives, the new live session
// belongs to no session and is completed at once.
void run_start_raid_live_session(const RaidLiveSessionStart& start);

// Opens the key's live session and stores its id into the MythicPlus it was started
// for; otherwise completes it at once.
void run_start_mplus_live_session(MplusStartKind kind, const MplusLiveSessionStart& start);

// Completes a live session; without an id nothing is sent.
void run_complete_live_session(CompletionKind kind, const LiveSessionCompletion& completion);

}  // namespace quillmar::watcher
