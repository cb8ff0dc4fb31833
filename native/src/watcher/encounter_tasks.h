#pragma once

#include "watcher/session_task_context.h"
#include "watcher/session_tasks.h"

// The body of the live-analysis uploads of one encounter, run on a task of its own
// (session_task_runner.h): a raid's or dungeon's encounter, or a key's boss.
namespace quillmar::watcher {

enum class EncounterKind {
  kRaid,      // a raid or dungeon encounter
  kMplusBoss  // a boss pull of a key
};

// Holding the ApiClient throughout, uploads the encounter's lines (upload_encounter,
// with its retries) and reports the outcome in the log, the activity log and, on
// success, an encounter_uploaded event.
void run_upload_encounter(EncounterKind kind, const EncounterUpload& upload,
                          const SessionTaskContext& context);

}  // namespace quillmar::watcher
