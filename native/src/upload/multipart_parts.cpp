/*
 * Writes the parts of one multipart upload to their presigned addresses in parallel. upload_parts
 * builds a shared PartsRun and spawns up to kPartsInFlight tasks on the runtime. It then waits on
 * the run's condition variable until every TaskSlot has ended. Each task claims the next unclaimed
 * entry under the mutex and uploads it with retries. It records the etag and byte count both in
 * the run and in the upload's progress record. The first failure is stored by fail_run, which
 * raises the stop source: the other tasks then stop claiming, and their requests and retry waits
 * are cut short. part_range, check_part_list and part_etag size the parts, check the backend's
 * list and read each answer.
 */
#include "upload/multipart_parts.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "support/logging.h"
#include "upload/chosen_file.h"
#include "upload/uploader_requests.h"

namespace quillmar::upload {
namespace {

auto log() {
  return support::logger(support::targets::kFileUploader);
}

// The state of one upload's part tasks. Each task works on one part at a time, so
// the number of tasks is the number of parts in flight.
struct PartsRun {
  PartsRun(PartsJob parts_job, std::vector<PartPresignedUrl> part_entries, support::Clock& c)
      : job(std::move(parts_job)), entries(std::move(part_entries)), clock(c) {}

  const PartsJob job;
  const std::vector<PartPresignedUrl> entries;
  support::Clock& clock;
  // Raised by the first failure or by the runtime stopping a task. Its token goes to every part
  // request and to every retry wait.
  std::stop_source stop;

  // Guards the five fields below it; job and entries are const and are read without it.
  std::mutex mutex;
  std::condition_variable tasks_ended;
  // Index of the next entry no task has claimed; equal to entries.size() once every part has been
  // handed out.
  std::size_t next_entry = 0;
  // Set to the task count before any task is spawned, and lowered once by each TaskSlot;
  // upload_parts wakes when it reaches zero.
  std::size_t tasks_running = 0;
  // In the order the parts finished, not in part order.
  std::vector<CompletedPart> completed;
  std::uint64_t uploaded_bytes = 0;
  // Holds only the first error; later failures are dropped by fail_run.
  std::optional<support::Error> failure;
};

// Counts a task as ended once, whether it ran or the runtime dropped it unrun.
class TaskSlot {
 public:
  // The spawned lambda holds the only shared_ptr to its slot. A task the runtime drops unrun still
  // destroys the slot, and the destructor counts it as ended, so the waiter is never left hanging.
  // run_ also keeps the PartsRun alive while any task can still touch it.
  explicit TaskSlot(std::shared_ptr<PartsRun> run) : run_(std::move(run)) {}
  TaskSlot(const TaskSlot&) = delete;
  TaskSlot& operator=(const TaskSlot&) = delete;
  ~TaskSlot() { end(); }

  PartsRun& run() const { return *run_; }
  // Called once by the task and again by the destructor. ended_ lets only the first call lower
  // tasks_running; a second decrement would wrap the unsigned count.
  void end() {
    std::lock_guard lock(run_->mutex);
    if (ended_)
      return;
    ended_ = true;
    --run_->tasks_running;
    run_->tasks_ended.notify_all();
  }

 private:
  std::shared_ptr<PartsRun> run_;
  bool ended_ = false;
};

// One try of a part. A fault of the file itself (gone, unreadable, cut short) ends
// the part at once: trying the storage again cannot mend it.
struct PartAttempt {
  support::Result<std::string> etag;
  bool local_fault = false;
};

PartAttempt attempt_part(PartsRun& run, const PartPresignedUrl& entry, PartRange range) {
  // The file is opened again on each try, so a file removed or shrunk between tries is caught as a
  // fault of the file.
  auto opened = open_chosen_file(run.job.path);
  if (!opened)
    return {support::fail(std::move(opened.error())), true};
  // Example: with a 25 MiB file, part 3 covers 20 MiB to 25 MiB. If the file has since shrunk to
  // 24 MiB, it fails here without sending.
  if (opened->size() < range.offset + range.length)
    return {support::fail("failed to fill whole buffer"), true};
  auto response = run.job.http.send(
      log_put(entry.upload_url, {run.job.path, range.offset, range.length, opened->fd()},
              run.stop.get_token()));
  // An error while reading the body file is the file's fault, so it ends the part without a retry
  // and without the storage context.
  if (!response && support::failed_reading_body_file(response.error()))
    return {support::fail(std::move(response.error())), true};
  if (!response)
    return {support::fail(std::move(response.error()).context("Failed to upload part to S3"))};
  if (!response->success())
    return {support::fail(status_failure("Part upload failed", *response))};
  // A missing or invalid ETag is not a local fault, so it is tried again like a storage error.
  return {part_etag(*response)};
}

support::Result<std::string> upload_part(PartsRun& run, const PartPresignedUrl& entry,
                                         PartRange range) {
  // retry counts the attempt just made. Attempts 1 to 3 are followed by waits of 1, 2 and 3
  // seconds; attempt 4 has retry 4 > kPartRetries and returns. That makes four attempts at most.
  for (int retry = 1;; ++retry) {
    auto attempt = attempt_part(run, entry, range);
    auto& etag = attempt.etag;
    if (etag || attempt.local_fault || retry > kPartRetries || run.stop.stop_requested())
      return std::move(etag);
    log()->warn("Retrying part {} (attempt {}/{}): {}", entry.part_number, retry, kPartRetries,
                etag.error().message());
    // If the wait is cut short, the loop ends with the last error and makes no further attempt.
    if (!run.clock.sleep_for(std::chrono::seconds(retry), run.stop.get_token()))
      return std::move(etag);
  }
}

void record_finished_part(PartsRun& run, const PartPresignedUrl& entry, PartRange range,
                          std::string etag) {
  std::uint64_t uploaded = 0;
  {
    // The running total is copied under the run's mutex, and the table is locked only after that
    // mutex is released, so no task ever holds both.
    std::lock_guard lock(run.mutex);
    run.completed.push_back({entry.part_number, std::move(etag)});
    run.uploaded_bytes += range.length;
    uploaded = run.uploaded_bytes;
  }
  {
    // Only the byte count: the record's status stays whatever it is.
    auto table = run.job.uploads->lock();
    // If the record has left the table, only the run's own count changes.
    if (auto* record = table->find(run.job.upload_id)) {
      record->bytes_uploaded = uploaded;
      // Example: two finished 10 MiB parts of a 25 MiB file give 20,971,520 / 26,214,400 × 100 =
      // 80 percent.
      record->progress_percent =
          static_cast<double>(uploaded) / static_cast<double>(run.job.file_size) * 100.0;
    }
  }
  log()->info("Part {}/{} uploaded ({} bytes)", entry.part_number, run.entries.size(),
              range.length);
}

void fail_run(PartsRun& run, support::Error error) {
  {
    std::lock_guard lock(run.mutex);
    // Only the first error is kept, but every caller raises the stop, which is harmless when it is
    // already raised.
    if (!run.failure)
      run.failure = std::move(error);
  }
  run.stop.request_stop();
}

void run_part_task(PartsRun& run) {
  for (;;) {
    const PartPresignedUrl* entry = nullptr;
    {
      std::lock_guard lock(run.mutex);
      // A task claims nothing after a failure or a stop, so parts not yet started are never sent.
      if (run.failure || run.stop.stop_requested() || run.next_entry == run.entries.size())
        return;
      // The pointer points into the const entries vector, which does not change during the run, so
      // it stays valid after the lock is released.
      entry = &run.entries[run.next_entry++];
    }
    try {
      const PartRange range = part_range(entry->part_number, run.job.file_size);
      auto etag = upload_part(run, *entry, range);
      if (!etag) {
        fail_run(run, std::move(etag.error()));
        return;
      }
      record_finished_part(run, *entry, range, std::move(*etag));
    } catch (const std::exception&) {
      fail_run(run, support::Error("Task panicked"));
      return;
    }
  }
}

}  // namespace

PartRange part_range(std::int32_t part_number, std::uint64_t file_size) {
  // Expects 1 ≤ part_number and an offset below file_size, which check_part_list ensures. Example:
  // part 3 of 26,214,400 bytes gives offset 20,971,520 and end min(26,214,400, 31,457,280), so the
  // length is 5,242,880.
  const std::uint64_t offset = static_cast<std::uint64_t>(part_number - 1) * kPartSize;
  const std::uint64_t end = std::min(file_size, offset + kPartSize);
  return {offset, end - offset};
}

support::Result<void> check_part_list(const std::vector<PartPresignedUrl>& entries,
                                      std::uint64_t file_size) {
  const auto fail = [](const std::string& detail) {
    return support::fail("Part list does not cover the file: " + detail);
  };
  // Ceiling division: 25 MiB needs 3 parts. A zero-byte file needs 0 parts, so only an empty list
  // passes.
  const std::uint64_t parts = (file_size + kPartSize - 1) / kPartSize;
  std::vector<bool> seen(parts, false);
  for (const auto& entry : entries) {
    // The range is checked before seen is indexed, so a stray number fails and never reads out of
    // bounds.
    if (entry.part_number < 1 || static_cast<std::uint64_t>(entry.part_number) > parts) {
      return fail("part number " + std::to_string(entry.part_number) + " is outside 1 to " +
                  std::to_string(parts));
    }
    if (seen[entry.part_number - 1])
      return fail("part " + std::to_string(entry.part_number) + " is listed twice");
    seen[entry.part_number - 1] = true;
  }
  // Only the lowest missing part number is reported.
  if (const auto missing = std::find(seen.begin(), seen.end(), false); missing != seen.end())
    return fail("part " + std::to_string(missing - seen.begin() + 1) + " is missing");
  return {};
}

support::Result<std::string> part_etag(const support::HttpResponse& response) {
  auto value = response.header("etag");
  if (!value)
    return support::fail("No ETag in response");
  // Bytes are checked before the quotes are stripped; only the tab is allowed outside 32 to 126.
  for (const unsigned char c : *value) {
    if ((c < 32 || c > 126) && c != '\t')
      return support::fail("Invalid ETag header");
  }
  // Every leading and trailing double quote is stripped, not just one pair. A value made only of
  // quotes gives an empty ETag, not an error.
  const auto first = value->find_first_not_of('"');
  if (first == std::string::npos)
    return std::string();
  return value->substr(first, value->find_last_not_of('"') - first + 1);
}

support::Result<std::vector<CompletedPart>> upload_parts(const UploadEnvironment& environment,
                                                         PartsJob job,
                                                         std::vector<PartPresignedUrl> entries) {
  auto run = std::make_shared<PartsRun>(std::move(job), std::move(entries), environment.clock);
  // With no entries no task is spawned, the wait below returns at once, and the answer is an empty
  // list.
  const std::size_t tasks = std::min(kPartsInFlight, run->entries.size());
  // The count is set before spawning; a task that ended before the count was set would wrap it
  // below zero.
  run->tasks_running = tasks;
  for (std::size_t i = 0; i < tasks; ++i) {
    auto slot = std::make_shared<TaskSlot>(run);
    environment.runtime.spawn("upload_part", [slot](std::stop_token runtime_stop) {
      PartsRun& parts = slot->run();
      // While the task body runs, a stop from the runtime is passed on to the run, which cancels
      // every task's request and wait.
      std::stop_callback forward(runtime_stop, [&parts] { parts.stop.request_stop(); });
      run_part_task(parts);
      // The explicit end wakes the waiter as soon as the work is done; the later destructor call
      // then does nothing.
      slot->end();
    });
  }

  std::unique_lock lock(run->mutex);
  run->tasks_ended.wait(lock, [&] { return run->tasks_running == 0; });
  if (run->failure)
    return support::fail(std::move(*run->failure));
  // Tasks the runtime dropped while stopping leave parts unwritten.
  if (run->completed.size() != run->entries.size())
    return support::fail("Task panicked");
  // The parts are in finish order; upload_multipart sorts them before completing.
  return std::move(run->completed);
}

}  // namespace quillmar::upload
