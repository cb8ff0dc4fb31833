#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "watcher/session_tasks.h"

namespace quillmar::testing {

using RecordedTaskArgs =
    std::variant<watcher::RaidLiveSessionStart, watcher::MplusLiveSessionStart,
                 watcher::LiveSessionCompletion, watcher::EncounterUpload,
                 watcher::GracePeriodTimer, watcher::FinalRaidLog, watcher::MplusLogUpload>;

// One spawn: the member's name ("start_raid_live_session_task", ...) and its arguments.
struct RecordedTask {
  std::string name;
  RecordedTaskArgs args;
};

// Session tasks that run nothing: every spawn is recorded in order. Thread-safe.
class RecordingSessionTasks final : public watcher::SessionTasks {
 public:
  void start_raid_live_session_task(watcher::RaidLiveSessionStart start) override;
  void start_mplus_live_session_task(watcher::MplusLiveSessionStart start) override;
  void start_mplus_live_session_after_raid_task(watcher::MplusLiveSessionStart start) override;
  void start_next_mplus_live_session_task(watcher::MplusLiveSessionStart start) override;
  void complete_raid_session_task(watcher::LiveSessionCompletion completion) override;
  void complete_previous_session_task(watcher::LiveSessionCompletion completion) override;
  void complete_mplus_session_task(watcher::LiveSessionCompletion completion) override;
  void upload_encounter_task(watcher::EncounterUpload upload) override;
  void upload_mplus_boss_encounter_task(watcher::EncounterUpload upload) override;
  void grace_period_timer_task(watcher::GracePeriodTimer timer) override;
  void upload_final_raid_log_task(watcher::FinalRaidLog log) override;
  void upload_mplus_log_task(watcher::MplusLogUpload upload) override;

  std::vector<RecordedTask> tasks() const;
  // The members called, in order.
  std::vector<std::string> names() const;
  // The arguments of every call of `name`, in order (T is that member's argument type).
  template <class T>
  std::vector<T> args_of(std::string_view name) const {
    std::vector<T> out;
    std::lock_guard lock(mutex_);
    for (const auto& task : tasks_) {
      if (task.name == name)
        out.push_back(std::get<T>(task.args));
    }
    return out;
  }
  void clear();

 private:
  void record(std::string name, RecordedTaskArgs args);

  mutable std::mutex mutex_;
  std::vector<RecordedTask> tasks_;
};

// The whole log that an ended raid's upload compresses: its header lines, then its
// handed-over buffer file, each line ended by a line feed.
std::string final_log_text(const watcher::FinalRaidLog& log);

}  // namespace quillmar::testing
