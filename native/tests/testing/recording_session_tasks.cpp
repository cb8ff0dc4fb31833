/*
 * Records each session-task spawn as a name plus its argument variant instead of running it. Every
 * spawn method forwards to record, which appends under the mutex, so order is kept across threads.
 * Readers copy the list under the same lock. final_log_text rebuilds the text an ended raid's
 * upload would compress from its header lines and buffer file.
 */
#include "testing/recording_session_tasks.h"

#include "support/files.h"

namespace quillmar::testing {

std::string final_log_text(const watcher::FinalRaidLog& log) {
  std::string text;
  for (const auto& line : log.header_lines)
    text += line + "\n";
  // A buffer file that cannot be read adds nothing, leaving only the header lines.
  if (log.buffer_file)
    text += support::read_file(*log.buffer_file).value_or("");
  return text;
}

// args_of selects by this name string and then calls std::get<T>, which throws
// std::bad_variant_access when T is not the stored type.
void RecordingSessionTasks::record(std::string name, RecordedTaskArgs args) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(RecordedTask{std::move(name), std::move(args)});
}

void RecordingSessionTasks::start_raid_live_session_task(watcher::RaidLiveSessionStart start) {
  record("start_raid_live_session_task", std::move(start));
}
void RecordingSessionTasks::start_mplus_live_session_task(watcher::MplusLiveSessionStart start) {
  record("start_mplus_live_session_task", std::move(start));
}
// The after-raid and next variants share an argument type with the plain start but record under
// their own names.
void RecordingSessionTasks::start_mplus_live_session_after_raid_task(
    watcher::MplusLiveSessionStart start) {
  record("start_mplus_live_session_after_raid_task", std::move(start));
}
void RecordingSessionTasks::start_next_mplus_live_session_task(
    watcher::MplusLiveSessionStart start) {
  record("start_next_mplus_live_session_task", std::move(start));
}
void RecordingSessionTasks::complete_raid_session_task(watcher::LiveSessionCompletion completion) {
  record("complete_raid_session_task", std::move(completion));
}
void RecordingSessionTasks::complete_previous_session_task(
    watcher::LiveSessionCompletion completion) {
  record("complete_previous_session_task", std::move(completion));
}
void RecordingSessionTasks::complete_mplus_session_task(watcher::LiveSessionCompletion completion) {
  record("complete_mplus_session_task", std::move(completion));
}
void RecordingSessionTasks::upload_encounter_task(watcher::EncounterUpload upload) {
  record("upload_encounter_task", std::move(upload));
}
void RecordingSessionTasks::upload_mplus_boss_encounter_task(watcher::EncounterUpload upload) {
  record("upload_mplus_boss_encounter_task", std::move(upload));
}
void RecordingSessionTasks::grace_period_timer_task(watcher::GracePeriodTimer timer) {
  record("grace_period_timer_task", std::move(timer));
}
void RecordingSessionTasks::upload_final_raid_log_task(watcher::FinalRaidLog log) {
  record("upload_final_raid_log_task", std::move(log));
}
void RecordingSessionTasks::upload_mplus_log_task(watcher::MplusLogUpload upload) {
  record("upload_mplus_log_task", std::move(upload));
}

// A copy is returned, so later spawns do not change a result already taken.
std::vector<RecordedTask> RecordingSessionTasks::tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

std::vector<std::string> RecordingSessionTasks::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& task : tasks_)
    out.push_back(task.name);
  return out;
}

// After clear, names() and args_of see only spawns made later.
void RecordingSessionTasks::clear() {
  std::lock_guard lock(mutex_);
  tasks_.clear();
}

}  // namespace quillmar::testing
