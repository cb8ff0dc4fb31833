/*
 * Tests the work that runs after a raid or dungeon log ends, against a fake backend, a sandboxed
 * temporary folder and a manual clock. The first fixture builds a FinalRaidLog and calls
 * run_upload_final_raid_log directly, then checks the requests in order, activity entries,
 * notifications, session events, log records and what remains in the temporary folder. A second
 * test checks that finalize_raid_session only schedules the upload, and that the upload runs while
 * the session locks are held elsewhere. The grace-period fixture drives the watcher through
 * pausing and resuming a raid, then runs the scheduled timer on its own thread.
 */
#include "watcher/raid_log_tasks.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/json.h"
#include "testing/full_disk.h"
#include "testing/gunzip.h"
#include "watcher/fixture_lines.h"
#include "watcher/session_end.h"
#include "watcher/session_task_fixture.h"

// The end of a raid's or dungeon's log: the task after the session ended, and the
// grace-period timer of a paused raid, against the fake backend and storage.
namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Notes = std::vector<std::pair<std::string, std::string>>;
namespace f = fixture;

constexpr const char* kZone = "Liberation of Something";
// Each request appears in request_log() as method then path, and the expected sequences below are
// built from these strings.
constexpr const char* kPresign = "POST /api/realtime/presign-upload";
constexpr const char* kPut = "PUT /storage/log-1";
constexpr const char* kShare = "PATCH /api/reports/report-1/visibility";
constexpr const char* kComplete = "POST /api/live-sessions/live-1/complete";
// The gzip copy holds the header lines followed by the buffer file: {"COMBAT_LOG_VERSION,22"} plus
// the file's "line\n" gives this text.
constexpr const char* kCopyText = "COMBAT_LOG_VERSION,22\nline\n";
// The copy the task makes of the log, named by the manual clock.
constexpr const char* kCopyName = "quillmar_upload_20250422_201532123.gz";

// The expected raid_session_ended event. Its encounterCount is the completion answer's count when
// there is one (3 by default), otherwise the log's own encounter_count (2).
std::string ended(int encounters) {
  return R"({"type":"raid_session_ended","sessionId":"live-1","finalReportId":null,)"
         R"("encounterCount":)" +
         std::to_string(encounters) + "}";
}

// The constructor's answers are defaults; the table-driven test re-registers them for each case.
class RaidLogTaskTest : public SessionTaskTest {
 protected:
  RaidLogTaskTest() {
    answer_presign_upload("report-1", "log-1");
    answer_visibility("report-1");
    // The 3 answered here is why the default "Session Ended" note reads "- 3 encounters" rather
    // than the log's 2.
    answer_complete("live-1", 3);
  }

  // The session's log in the temporary folder, as its end hands it over.
  std::filesystem::path buffer_file() const {
    // Writes the file again on each call, so every raid_log() hands the task a file that exists,
    // even after an earlier case's task deleted it. Its timestamp differs from kCopyName's because
    // the copy is named at upload time.
    return h.sandbox.write("tmp/quillmar_upload_20250422_201530000.log", "line\n");
  }

  // Every flag on, two guilds, a live session, 100 lines.
  FinalRaidLog raid_log() const {
    // Each call returns an independent value, so a case's change never leaks into the next case.
    FinalRaidLog log;
    log.app = h.shell;
    log.session_id = "live-1";
    log.guild_ids = {"g1", "g2"};
    log.label = "Raid";
    log.header_lines = {"COMBAT_LOG_VERSION,22"};
    log.buffer_file = buffer_file();
    log.zone_name = kZone;
    log.api_client = api;
    // 100 is the smallest count that uploads: the "99 lines" case skips the upload and only
    // completes the session.
    log.line_count = 100;
    log.encounter_count = 2;
    log.auto_upload = true;
    log.is_public = true;
    log.notify_on_upload_success = true;
    log.notify_on_upload_failure = true;
    log.notify_on_run_complete = true;
    return log;
  }
};

TEST_F(RaidLogTaskTest, TheEndOfASession) {
  const std::string uploaded_note = std::string(kZone) + " uploaded";
  const Notes::value_type uploaded{"Raid Uploaded!", uploaded_note};
  const Notes::value_type session_ended{"Raid Session Ended",
                                        std::string(kZone) + " - 3 encounters"};
  const std::string presign_failure =
      "Failed to get presigned URL: HTTP 500 Internal Server Error - down";
  const std::string storage_failure = "Failed to upload to S3: HTTP 403 Forbidden - denied";

  // Which step of the upload the fake backend makes fail: none, the presign request, or the PUT to
  // storage.
  enum class Upload { kOk, kPresignFails, kStorageRefuses };
  const struct {
    const char* name;
    std::function<void(FinalRaidLog&)> change;
    Upload upload;
    bool sharing_fails;
    int completion;  // encounterCount answered; -1 none; -2 the completion fails
    std::vector<std::string> requests;
    std::vector<std::string> activity;
    Notes notes;
    std::vector<std::string> events;
    // True only when the presign fails, because the copy is then never handed to storage. After a
    // storage refusal the copy is still removed.
    bool copy_left;
    std::vector<std::pair<spdlog::level::level_enum, std::string>> records;
  } cases[] = {
      {"uploaded, shared and completed",
       {},
       Upload::kOk,
       false,
       3,
       {kPresign, kPut, kShare, kComplete},
       {"success: Raid uploaded: " + std::string(kZone)},
       {uploaded, session_ended},
       {ended(3)},
       false,
       {{spdlog::level::info, "Final raid log uploaded: report-1"},
        {spdlog::level::info, "Live session completed: 3 encounters"}}},
      {"sharing fails",
       {},
       Upload::kOk,
       true,
       3,
       {kPresign, kPut, kShare, kComplete},
       {"success: Raid uploaded: " + std::string(kZone)},
       {uploaded, session_ended},
       {ended(3)},
       false,
       {{spdlog::level::warn,
         "Failed to set guild sharing for raid report report-1: Failed to "
         "update visibility: HTTP 500 Internal Server Error - no"}}},
      {"no guilds",
       [](FinalRaidLog& l) { l.guild_ids.clear(); },
       Upload::kOk,
       false,
       3,
       {kPresign, kPut, kComplete},
       {"success: Raid uploaded: " + std::string(kZone)},
       {uploaded, session_ended},
       {ended(3)},
       false,
       {}},
      {"presign fails",
       {},
       Upload::kPresignFails,
       false,
       3,
       {kPresign, kComplete},
       {"error: Raid upload failed: " + presign_failure},
       {{"Upload Failed", "Failed to upload " + std::string(kZone) + ": " + presign_failure},
        session_ended},
       {ended(3)},
       true,
       {{spdlog::level::err, "Failed to upload final raid log: " + presign_failure}}},
      {"storage refuses",
       {},
       Upload::kStorageRefuses,
       false,
       3,
       {kPresign, kPut, kComplete},
       {"error: Raid upload failed: " + storage_failure},
       {{"Upload Failed", "Failed to upload " + std::string(kZone) + ": " + storage_failure},
        session_ended},
       {ended(3)},
       false,
       {{spdlog::level::err, "Failed to upload final raid log: " + storage_failure}}},
      {"99 lines",
       [](FinalRaidLog& l) { l.line_count = 99; },
       Upload::kOk,
       false,
       3,
       {kComplete},
       {},
       {session_ended},
       {ended(3)},
       false,
       {{spdlog::level::info, "Raid log too short (99 lines), skipping upload"}}},
      {"automatic upload off",
       [](FinalRaidLog& l) { l.auto_upload = false; },
       Upload::kOk,
       false,
       3,
       {kComplete},
       {},
       {session_ended},
       {ended(3)},
       false,
       {{spdlog::level::info, "Auto-upload disabled, skipping final raid log upload"}}},
      {"no session id",
       [](FinalRaidLog& l) { l.session_id.reset(); },
       Upload::kOk,
       false,
       3,
       {kPresign, kPut, kShare},
       {"success: Raid uploaded: " + std::string(kZone)},
       {uploaded},
       {},
       false,
       {{spdlog::level::warn, "No session_id available - skipping session completion"}}},
      {"completion fails",
       {},
       Upload::kOk,
       false,
       -2,
       {kPresign, kPut, kShare, kComplete},
       {"success: Raid uploaded: " + std::string(kZone)},
       {uploaded},
       {},
       false,
       {{spdlog::level::err,
         "Failed to complete live session: Failed to complete live session: "
         "HTTP 500 Internal Server Error - no"}}},
      {"completion without a count",
       {},
       Upload::kOk,
       false,
       -1,
       {kPresign, kPut, kShare, kComplete},
       {"success: Raid uploaded: " + std::string(kZone)},
       {uploaded, {"Raid Session Ended", std::string(kZone) + " - 2 encounters"}},
       {ended(2)},
       false,
       {{spdlog::level::info, "Live session completed: 2 encounters"}}},
      {"uploads paused",
       [](FinalRaidLog& l) {
         l.auto_upload = false;
         l.uploads_paused = true;
       },
       Upload::kOk,
       false,
       3,
       {kComplete},
       {},
       {session_ended},
       {ended(3)},
       false,
       {}},
  };
  // Each case resets the shared fixture state first, so a failing answer or record from one case
  // cannot satisfy or break the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records are captured per case, so a message expected in one case is not found in an earlier
    // case's output.
    testing::LogCapture case_logs;
    fake.clear_requests();
    h.shell = std::make_shared<testing::RecordingShell>();  // a fresh record
    // Only the failing cases override presign and PUT, so both are forgotten and answered anew.
    // Visibility and completion are set explicitly in every case instead.
    fake.forget("POST", "/api/realtime/presign-upload");
    fake.forget("PUT", "/storage/log-1");
    answer_presign_upload("report-1", "log-1");
    if (c.upload == Upload::kPresignFails)
      fake.on("POST", "/api/realtime/presign-upload", testing::Answer::text(500, "down"));
    if (c.upload == Upload::kStorageRefuses)
      fake.on("PUT", "/storage/log-1", testing::Answer::text(403, "denied"));
    fake.on("PATCH", "/api/reports/report-1/visibility",
            c.sharing_fails ? testing::Answer::text(500, "no") : testing::Answer::text(204));
    // -2 makes completion fail with HTTP 500; any other value, including -1 for an answer with no
    // count, goes to answer_complete.
    if (c.completion == -2)
      fake.on("POST", "/api/live-sessions/live-1/complete", testing::Answer::text(500, "no"));
    else
      answer_complete("live-1", c.completion);

    FinalRaidLog log = raid_log();
    if (c.change)
      c.change(log);
    // Runs synchronously on the test thread, so every request and file change has happened by the
    // checks below.
    run_upload_final_raid_log(log, context);

    EXPECT_EQ(request_log(), c.requests);
    EXPECT_EQ(h.activity(), c.activity);
    EXPECT_EQ(notifications(), c.notes);
    EXPECT_EQ(h.session_events(), c.events);
    // The log's file is always gone; its copy stays only when the upload failed before
    // the storage answered.
    EXPECT_EQ(h.temp_files(),
              c.copy_left ? std::vector<std::string>{kCopyName} : std::vector<std::string>{});
    // Only the listed records are required; other records in the capture do not fail the case.
    for (const auto& [level, message] : c.records)
      EXPECT_TRUE(case_logs.contains(level, kWatcherTarget, message)) << message << "\n"
                                                                      << case_logs.dump();
    // A paused upload was reported when the session ended; the task says nothing more.
    if (log.uploads_paused) {
      EXPECT_FALSE(case_logs.any_contains("Auto-upload disabled"));
    }
    // Clears the copy the presign-failure case leaves, so the next case's temp_files() check
    // starts empty.
    std::filesystem::remove(h.temp_path / kCopyName);
  }
}

// Ending a raid only moves its buffer's file aside under the session-state lock; the
// long work, compressing and uploading the log, needs neither that lock nor the
// buffer's, and a session begun right after the end gets buffers of its own.
TEST_F(RaidLogTaskTest, TheLogIsCompressedAndUploadedOffTheSessionLocks) {
  // Setup: a header, then a raid zone line and 150 damage lines. Together they give 151 counted
  // lines, since the header goes into the copy but is not counted.
  h.set_header_lines({f::header()});
  h.append_lines({f::header()});
  std::vector<std::string> raid = {f::raid_zone()};
  for (int i = 0; i < 150; ++i)
    raid.push_back(f::damage(i));
  h.append_lines(raid);
  ASSERT_TRUE(h.process());
  h.set_session_id("live-1");
  {
    // Holds the session-state lock across finalize_raid_session, so the check below sees the
    // temporary folder as it is while the lock is still taken.
    auto state = h.watcher.session_state->lock();
    finalize_raid_session(state, h.watcher.intake_handles());
    // Under the hold the file was only moved aside: no copy was made.
    for (const auto& file : h.temp_files())
      EXPECT_FALSE(file.ends_with(".gz")) << file;
  }
  // The task is recorded with its arguments rather than run, so this test decides when and on
  // which thread the upload happens.
  const auto ended = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task");
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_TRUE(ended[0].buffer_file);
  EXPECT_EQ(ended[0].line_count, 151u);
  std::string whole = f::header() + "\n";
  for (const auto& line : raid)
    whole += line + "\n";
  // final_log_text reads the header lines and buffer file the task will compress; the result must
  // equal the whole session text.
  EXPECT_EQ(testing::final_log_text(ended[0]), whole);

  // A new raid right after the end writes a fresh file and leaves the ended one alone.
  h.append_lines({f::raid_zone(), f::damage(999)});
  ASSERT_TRUE(h.process());
  const auto fresh = h.watcher.raid_buffer->lock()->temp_path;
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *ended[0].buffer_file);
  EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer),
              ElementsAre(f::header(), f::raid_zone(), f::damage(999)));
  // Rechecked after the new raid's writes, to show the ended file was not appended to or reused.
  EXPECT_EQ(testing::final_log_text(ended[0]), whole);

  // The upload task runs while both locks stay taken here.
  std::optional<support::Locked<WatcherState>> state = h.watcher.session_state->lock();
  std::optional<support::Locked<SessionBuffer>> buffer = h.watcher.raid_buffer->lock();
  auto upload =
      std::async(std::launch::async, [&] { run_upload_final_raid_log(ended[0], context); });
  const bool done = upload.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The locks are released before get(), so a blocked upload can still finish and the test reports
  // the failure instead of hanging.
  buffer.reset();
  state.reset();
  upload.get();
  ASSERT_TRUE(done) << "the upload waited for a session lock";
  // A completion request follows the upload because set_session_id gave the ended session an id.
  EXPECT_THAT(request_log(), ElementsAre(kPresign, kPut, kComplete));
  EXPECT_EQ(testing::gunzip(fake.stored("log-1").value()).data, whole);
  // The ended log and its copy are gone; the new session's file stays.
  EXPECT_THAT(h.temp_files(), ElementsAre(fresh->filename().string()));
}

TEST_F(RaidLogTaskTest, TheUploadCarriesTheCopyUnderTheZonesName) {
  // is_public is turned off to show that it only changes isPublic in the presign body; the guild
  // sharing request is still sent.
  FinalRaidLog log = raid_log();
  log.is_public = false;
  run_upload_final_raid_log(log, context);
  const auto presign = fake.requests_to("POST", "/api/realtime/presign-upload");
  ASSERT_EQ(presign.size(), 1u);
  const auto body = support::json::Json::parse(presign[0].body);
  // Spaces in the zone name become underscores, and the timestamp has seconds only, while
  // kCopyName carries milliseconds.
  EXPECT_EQ(body["fileName"], "raid_Liberation_of_Something_20250422_201532.txt.gz");
  EXPECT_EQ(body["isPublic"], false);
  EXPECT_EQ(testing::gunzip(fake.stored("log-1").value()).data, kCopyText);
  const auto share = fake.requests_to("PATCH", "/api/reports/report-1/visibility");
  ASSERT_EQ(share.size(), 1u);
  // With guild ids present the visibility is "Guild", listing both ids in their given order.
  EXPECT_EQ(share[0].body, R"({"sharedGuildIds":["g1","g2"],"visibility":"Guild"})");
}

TEST_F(RaidLogTaskTest, ADungeonSaysDungeon) {
  FinalRaidLog log = raid_log();
  // Only the label changes; it replaces "Raid" in the activity entry and in both notification
  // titles.
  log.label = "Dungeon";
  run_upload_final_raid_log(log, context);
  EXPECT_THAT(h.activity(), ElementsAre("success: Dungeon uploaded: " + std::string(kZone)));
  EXPECT_EQ(notifications(),
            (Notes{{"Dungeon Uploaded!", std::string(kZone) + " uploaded"},
                   {"Dungeon Session Ended", std::string(kZone) + " - 3 encounters"}}));
}

// A log whose copy cannot be made is not uploaded: the user is told why, with the
// system's error text, nothing is left in the temporary folder, and the live session
// is completed as usual.
TEST_F(RaidLogTaskTest, ALogThatCannotBeCompressedIsReportedAndTheSessionStillCompleted) {
  const struct {
    const char* name;
    std::function<void(FinalRaidLog&)> change;
    std::string error;
    rlim_t room;  // what fits on the disk while the copy is made
  } cases[] = {
      {"the folder is gone",
       [&](FinalRaidLog& l) {
         // The original file is removed and the path is pointed into a folder that does not exist,
         // so opening it fails with the system's not-found error.
         std::filesystem::remove(*l.buffer_file);
         l.buffer_file = h.sandbox / "gone" / "quillmar_upload_20250422_201530000.log";
       },
       "No such file or directory (os error 2)", RLIM_INFINITY},
      {"the disk fills while the copy is written",
       [&](FinalRaidLog& l) {
         // Builds 3000 lines of 100 letters. x >> 28 keeps the top four bits, so each letter is
         // one of 'a' through 'p'. Such varied text keeps the gzip copy well above the 16 KiB
         // allowed below.
         std::string lines;
         std::uint32_t x = 7;
         for (int i = 0; i < 3000; ++i) {
           for (int k = 0; k < 100; ++k) {
             x = x * 1664525u + 1013904223u;
             lines.push_back(static_cast<char>('a' + (x >> 28)));
           }
           lines.push_back('\n');
         }
         l.buffer_file = h.sandbox.write("tmp/quillmar_upload_20250422_201530000.log", lines);
       },
       testing::FileSizeLimit::error_text(), 16 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture case_logs;
    fake.clear_requests();
    h.shell = std::make_shared<testing::RecordingShell>();
    FinalRaidLog log = raid_log();
    c.change(log);
    {
      // The limit lives only for this block, so the file size limit is lifted again before the
      // checks and the next case.
      std::optional<testing::FileSizeLimit> full;
      // RLIM_INFINITY marks a case that needs no limit.
      if (c.room != RLIM_INFINITY)
        full.emplace(c.room);
      run_upload_final_raid_log(log, context);
    }
    // The compression error is wrapped in this text, which then appears both in the activity entry
    // and in the failure notification.
    const std::string reason = "Log could not be compressed (" + c.error +
                               ") - the game's combat log can be uploaded by hand";
    EXPECT_TRUE(case_logs.contains(spdlog::level::err, kWatcherTarget,
                                   "Failed to compress raid log for upload: " + c.error))
        << case_logs.dump();
    // No presign or PUT is sent, yet the session is still completed.
    EXPECT_THAT(request_log(), ElementsAre(kComplete));
    EXPECT_THAT(h.activity(), ElementsAre("error: Raid not uploaded: " + reason));
    EXPECT_EQ(notifications(),
              (Notes{{"Upload Failed", "Failed to upload " + std::string(kZone) + ": " + reason},
                     {"Raid Session Ended", std::string(kZone) + " - 3 encounters"}}));
    EXPECT_EQ(h.session_events(), std::vector<std::string>{ended(3)});
    // Empty in both cases: neither the log's file nor a partial copy remains.
    EXPECT_THAT(h.temp_files(), IsEmpty());
  }
}

TEST_F(RaidLogTaskTest, WithoutTheApplicationHandleOrNotificationsNothingIsShown) {
  FinalRaidLog log = raid_log();
  // With no application handle the requests still go out, but no shell events or notifications are
  // produced.
  log.app = nullptr;
  run_upload_final_raid_log(log, context);
  EXPECT_THAT(request_log(), ElementsAre(kPresign, kPut, kShare, kComplete));
  EXPECT_THAT(h.shell->events(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());

  fake.clear_requests();
  log = raid_log();
  // With all three notification flags off, the activity entry is still recorded, but no
  // notification is sent.
  log.notify_on_upload_success = log.notify_on_upload_failure = log.notify_on_run_complete = false;
  run_upload_final_raid_log(log, context);
  EXPECT_THAT(request_log(), ElementsAre(kPresign, kPut, kShare, kComplete));
  EXPECT_EQ(h.activity().size(), 1u);
  EXPECT_THAT(notifications(), IsEmpty());
}

// ----- the grace-period timer -----

class GraceTimerTest : public RaidLogTaskTest {
 protected:
  GraceTimerTest() {
    // Each grace-timer test starts from a single header line, which expected_log() and the
    // buffer-size checks count as the first line.
    h.set_header_lines({f::header()});
    h.append_lines({f::header()});
  }

  // Enters the raid with `lines` damage lines after its zone line (its live session
  // known when `id`), then leaves it; answers the timer the pause started.
  GracePeriodTimer pause_raid(int lines, bool id = true) {
    session_lines = {f::raid_zone()};
    for (int i = 0; i < lines; ++i)
      session_lines.push_back(f::damage(i));
    h.append_lines(session_lines);
    EXPECT_TRUE(h.process());
    if (id)
      h.set_session_id("live-1");
    return leave();
  }

  // Entering the open world pauses the raid and schedules a timer task. The latest scheduled timer
  // is returned, or an empty one after a failed expectation, so the test can go on.
  GracePeriodTimer leave() {
    h.append_lines({f::open_world()});
    session_lines.push_back(f::open_world());
    EXPECT_TRUE(h.process());
    const auto timers = h.tasks->args_of<GracePeriodTimer>("grace_period_timer_task");
    EXPECT_FALSE(timers.empty());
    return timers.empty() ? GracePeriodTimer{} : timers.back();
  }

  // Returning to the raid zone resumes the paused raid. The line is also kept in session_lines,
  // since the upload and the buffer include it.
  void resume() {
    h.append_lines({f::raid_zone()});
    session_lines.push_back(f::raid_zone());
    EXPECT_TRUE(h.process());
  }

  // Runs the timer as its task would; it sleeps on the manual clock.
  std::future<void> start(const GracePeriodTimer& timer, std::size_t sleepers = 1) {
    auto done = std::async(std::launch::async,
                           [this, timer] { run_grace_period_timer(timer, context, {}); });
    EXPECT_TRUE(h.clock.wait_for_sleepers(sleepers));
    return done;
  }

  // What the storage got, as the session's lines.
  std::string expected_log() const {
    // Header first, then every line appended through pause_raid, leave and resume, in order.
    std::string text = f::header() + "\n";
    for (const auto& line : session_lines)
      text += line + "\n";
    return text;
  }

  // Every line fed to the watcher since the raid zone line.
  std::vector<std::string> session_lines;
};

TEST_F(GraceTimerTest, ARaidResumedInTimeIsLeftAlone) {
  const GracePeriodTimer timer = pause_raid(120);
  auto done = start(timer);
  // The raid resumes 10 minutes after the pause. The further 20 minutes bring the timer to 30 and
  // wake it, and it finds a Raid.
  h.clock.advance(std::chrono::minutes(10));
  resume();
  h.clock.advance(std::chrono::minutes(20));
  done.get();
  EXPECT_TRUE(std::holds_alternative<Raid>(h.state()));
  EXPECT_THAT(request_log(), IsEmpty());
  EXPECT_FALSE(logs.any_contains("Grace period timer expired"));
  // 1 header + 120 damage + zone, open-world and resume lines: all still in the buffer, nothing
  // taken away.
  EXPECT_EQ(h.buffer_lines(h.watcher.raid_buffer).size(), 1 + session_lines.size());
}

TEST_F(GraceTimerTest, OnlyThePauseItWasStartedForIsEnded) {
  // Paused, resumed and paused again: the first pause's timer finds the second pause.
  const GracePeriodTimer first = pause_raid(120);
  auto first_done = start(first);
  h.clock.advance(std::chrono::minutes(10));
  resume();
  const GracePeriodTimer second = leave();
  // The serial and id match, so the timer must tell the two pauses apart by something else;
  // AStateThatMovedOn shows a different paused_at is enough.
  EXPECT_EQ(second.serial, first.serial);
  EXPECT_EQ(second.session_id, first.session_id);
  auto second_done = start(second, 2);

  // At minute 30 the first timer wakes and leaves the newer pause alone. The second timer, started
  // at minute 10, has slept only 20 minutes by then.
  h.clock.advance(std::chrono::minutes(20));
  first_done.get();
  EXPECT_TRUE(std::holds_alternative<PausedRaid>(h.state()));
  EXPECT_THAT(request_log(), IsEmpty());

  // Answered just before the second timer fires, so the completion reports 1 encounter and the
  // ended event matches ended(1).
  answer_complete("live-1", 1);
  h.clock.advance(std::chrono::minutes(10));
  second_done.get();
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(request_log(), ElementsAre(kPresign, kPut, kComplete));
  EXPECT_EQ(testing::gunzip(fake.stored("log-1").value()).data, expected_log());
  EXPECT_EQ(h.session_events().back(), ended(1));
  EXPECT_THAT(
      h.session_event_types(),
      ElementsAre("raid_session_started", "raid_session_paused", "raid_session_resumed",
                  "raid_session_paused", "raid_grace_period_expired", "raid_session_ended"));
  // The fifth session event is the expiry, stamped with the manual clock's time at that moment.
  EXPECT_EQ(h.events("quillmar-event")[4].dump(),
            R"({"type":"raid_grace_period_expired","timestampMs":)" +
                std::to_string(h.clock.now_utc_ms()) +
                R"(,"sessionId":"live-1","zoneName":"Nerub-ar Palace"})");
  // Uploads started by the timer add "(break timer)" to the activity entry and to the success
  // note.
  EXPECT_EQ(h.activity().back(), "success: Raid uploaded: Nerub-ar Palace (break timer)");
  EXPECT_EQ(notifications(), (Notes{{"Raid Uploaded!", "Nerub-ar Palace uploaded (break timer)"},
                                    {"Raid Session Ended", "Nerub-ar Palace - 1 encounters"}}));
  for (const char* record : {R"(Grace period timer expired for session Some("live-1") - uploading)",
                             "Final raid log uploaded (grace period expired): report-1",
                             "Live session completed (grace period expired): 1 encounters"})
    EXPECT_TRUE(logged(spdlog::level::info, record)) << record << "\n" << logs.dump();
  // The buffer and the copy are gone.
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST_F(GraceTimerTest, AStateThatMovedOnIsLeftAlone) {
  const GracePeriodTimer timer = pause_raid(3);
  // Each state below differs from this pause in one way: no raid, another paused_at, another
  // serial, the same raid resumed, or a dungeon.
  const auto paused = std::get<PausedRaid>(h.state());
  PausedRaid other_pause = paused;
  other_pause.paused_at += 1;
  PausedRaid other_raid = paused;
  other_raid.serial += 1;
  const WatcherState states[] = {
      Idle{}, other_pause, other_raid,
      Raid{.session_id = paused.session_id, .zone_name = paused.zone_name, .serial = paused.serial},
      MythicPlus{.dungeon_name = "The Stonevault", .serial = paused.serial + 1}};
  for (const auto& state : states) {
    SCOPED_TRACE(diagnostic_text(state));
    h.set_state(state);
    auto done = start(timer);
    h.clock.advance(std::chrono::minutes(30));
    done.get();
    // The timer leaves each moved-on state exactly as it was set.
    EXPECT_EQ(h.state(), state);
  }
  EXPECT_THAT(request_log(), IsEmpty());
  EXPECT_THAT(h.session_event_types(), ElementsAre("raid_session_started", "raid_session_paused"));
  // The buffer is intact, so none of the five timers ended the raid.
  EXPECT_EQ(h.buffer_lines(h.watcher.raid_buffer).size(), 1 + session_lines.size());
}

TEST_F(GraceTimerTest, APausedRaidWithoutAnIdIsUploadedButNotCompleted) {
  const GracePeriodTimer timer = pause_raid(120, /*id=*/false);
  auto done = start(timer);
  h.clock.advance(std::chrono::minutes(30));
  done.get();
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  // The log is uploaded but no completion request is sent; unlike a direct upload without an id,
  // no warning is logged.
  EXPECT_THAT(request_log(), ElementsAre(kPresign, kPut));
  EXPECT_THAT(h.session_event_types(), ElementsAre("raid_session_started", "raid_session_paused",
                                                   "raid_grace_period_expired"));
  EXPECT_TRUE(
      logged(spdlog::level::info, "Grace period timer expired for session None - uploading"));
  EXPECT_FALSE(logs.any_contains("No session_id available"));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST_F(GraceTimerTest, WithoutAnApiClientTheRaidEndsLocally) {
  // Without an API client the timer still ends the raid and sends the expiry event, but sends no
  // requests.
  h.watcher.api_client_handle = nullptr;
  const GracePeriodTimer timer = pause_raid(120);
  auto done = start(timer);
  h.clock.advance(std::chrono::minutes(30));
  done.get();
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(request_log(), IsEmpty());
  EXPECT_THAT(h.session_event_types(), ElementsAre("raid_session_started", "raid_session_paused",
                                                   "raid_grace_period_expired"));
  // The raid buffer is empty; its log stays behind, handed over and never compressed.
  const auto files = h.temp_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("quillmar_upload_") && files[0].ends_with(".log")) << files[0];
  // The raid buffer no longer points at the handed-over file, so a later raid starts with a new
  // one.
  EXPECT_EQ(h.watcher.raid_buffer->lock()->temp_path, std::nullopt);
}

TEST_F(GraceTimerTest, PausedUploadsOnlyCompleteTheSession) {
  const GracePeriodTimer timer = pause_raid(120);
  *h.watcher.is_paused->lock() = true;
  auto done = start(timer);
  h.clock.advance(std::chrono::minutes(30));
  done.get();
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(request_log(), ElementsAre(kComplete));
  EXPECT_EQ(h.activity().back(), "info: Uploads paused - Raid log not uploaded");
  EXPECT_EQ(h.session_events().back(), ended(3));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST_F(GraceTimerTest, AStoppedTimerDoesNothing) {
  const GracePeriodTimer timer = pause_raid(3);
  // Stop is requested while the timer sleeps, without advancing the clock. The timer returns and
  // leaves the raid paused.
  std::stop_source stop;
  auto done = std::async(std::launch::async,
                         [&] { run_grace_period_timer(timer, context, stop.get_token()); });
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  stop.request_stop();
  done.get();
  EXPECT_TRUE(std::holds_alternative<PausedRaid>(h.state()));
  EXPECT_THAT(request_log(), IsEmpty());
}

}  // namespace
}  // namespace quillmar::watcher
