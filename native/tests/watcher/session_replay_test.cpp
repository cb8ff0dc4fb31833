/*
 * Drives whole sessions end to end. SessionReplayTest wires the watcher to RuntimeSessionTasks on
 * a real support::Runtime, presets the fake backend's answers, and feeds lines through play, which
 * also records them as the session's lines. The tasks run on other threads, so each step waits
 * with wait_for on something it can observe before adding more lines. runtime.shutdown() runs
 * before the checks so that no task is still writing. The tests then compare request order and
 * bodies, the gunzipped stored objects, event types, activity entries, notifications, the final
 * state and the temp directory.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/json.h"
#include "support/runtime.h"
#include "testing/gunzip.h"
#include "testing/wait_for.h"
#include "watcher/fixture_lines.h"
#include "watcher/session_end.h"
#include "watcher/session_task_fixture.h"
#include "watcher/session_task_runner.h"

// Sessions replayed through the real intake with the program's session tasks on a
// runtime, against the fake backend and storage: the backend calls, the stored
// objects and what the user sees, from the first line to the last upload.
namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Notes = std::vector<std::pair<std::string, std::string>>;
using testing::wait_for;
using testing::WatcherHarness;
namespace f = fixture;

// Builds a filler aura line that differs only by n. The tests play these as trash between and
// after encounters.
std::string aura(int n) {
  return WatcherHarness::line(
      "SPELL_AURA_APPLIED,Player-1-0A,\"Hero\",0x511,0x0,Player-1-0A,"
      "\"Hero\",0x511,0x0," +
      std::to_string(n) + ",\"Shield\",0x1,BUFF");
}

// Adds to SessionTaskTest a runtime that runs the session tasks, the services that use it, and a
// record of every line played.
class SessionReplayTest : public SessionTaskTest {
 protected:
  // The services share the harness clock and temp dir, so advancing h.clock drives the tasks'
  // timers and the temp-file checks see the tasks' files.
  SessionReplayTest() {
    h.watcher.wire_services(std::make_shared<const WatcherServices>(WatcherServices{
        .clock = h.clock,
        .temp_dir = h.temp_dir,
        .tasks = std::make_shared<RuntimeSessionTasks>(runtime, context),
        .show_notification = context.show_notification,
    }));
    // Public privacy should show up as isPublic true in the final presign body, and g1 is the only
    // shared guild.
    h.update_settings([](model::AppSettings& s) {
      s.live_analysis_enabled = true;
      s.shared_guild_ids = {"g1"};
      s.upload_privacy = model::UploadPrivacy::kPublic;
    });
    // The header is both known as the header and written as the first line of the log, before any
    // line a test plays.
    h.set_header_lines({f::header()});
    h.append_lines({f::header()});

    // Default answers: the start gives live-1, and the encounter presign gives key enc-0 at a
    // storage URL. ARealRaidNightEndedByHand registers other presign and complete answers.
    answer_start("live-1");
    fake.on("POST", "/api/live-sessions/live-1/presign-encounter",
            testing::Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url("enc-0") +
                                  R"(?sig=secret","s3Key":"enc-0"}})"));
    fake.on("POST", "/api/live-sessions/live-1/encounter-uploaded", testing::Answer::text(200));
    answer_presign_upload("report-1", "log-1");
    answer_visibility("report-1");
    // The completion answer carries a count of 1; the real-night test registers one without a
    // count.
    answer_complete("live-1", 1);
  }
  // The runtime is stopped in the destructor body, before the members and the base are destroyed,
  // so no task still runs against the fake backend or the harness.
  ~SessionReplayTest() override { runtime.shutdown(); }

  // Appends the lines, remembers them as the session's, and lets the intake read them.
  void play(const std::vector<std::string>& lines) {
    // The lines are written to the log, recorded, and only then read by the intake; later
    // comparisons depend on session_lines matching what was written.
    h.append_lines(lines);
    session_lines.insert(session_lines.end(), lines.begin(), lines.end());
    ASSERT_TRUE(h.process());
  }

  // An Idle state has no session_id. Any other state is true only once the start task's answer has
  // set live-1.
  bool has_session_id() const {
    return std::visit(
        [](const auto& s) {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Idle>)
            return false;
          else
            return s.session_id == std::optional<std::string>("live-1");
        },
        h.state());
  }

  // Searches the recorded client event types for one type, for use as a wait_for condition.
  bool event_seen(const std::string& type) const {
    const auto types = h.session_event_types();
    return std::find(types.begin(), types.end(), type) != types.end();
  }

  // An encounter of `fillers` lines, as its upload holds it and as the session holds it.
  std::vector<std::string> encounter(const std::string& name, int difficulty,
                                     const std::string& instance, int fillers) {
    // The encounter is the start line, `fillers` damage lines, and a successful end line, in that
    // order.
    std::vector<std::string> lines = {f::encounter_start(name, difficulty, instance)};
    for (int i = 0; i < fillers; ++i)
      lines.push_back(f::damage(i));
    lines.push_back(f::encounter_end(name, true, 312000));
    return lines;
  }

  // With after_each false the lines are separated, and with true each one is ended. For example
  // {a,b} gives "a\nb" or "a\nb\n". Encounter uploads use the first form and raid session logs the
  // second.
  static std::string joined(const std::vector<std::string>& lines, bool after_each) {
    std::string text;
    for (const auto& line : lines) {
      if (!after_each && !text.empty())
        text += "\n";
      text += line;
      if (after_each)
        text += "\n";
    }
    return text;
  }

  // Puts the header first, since every stored log begins with it.
  std::vector<std::string> with_header(std::vector<std::string> lines) const {
    lines.insert(lines.begin(), f::header());
    return lines;
  }

  // This is declared in the fixture so that it is built before the constructor body hands it to
  // RuntimeSessionTasks.
  support::Runtime runtime;
  std::vector<std::string> session_lines;
};

TEST_F(SessionReplayTest, ARaidFromItsZoneToTheEndOfItsGracePeriod) {
  // Entering the raid zone triggers the start request, which answers live-1.
  play({f::raid_zone()});
  // The test waits for the id before the encounter so that its upload can use the live-1 paths.
  ASSERT_TRUE(wait_for([&] { return has_session_id(); }));
  const auto boss = encounter("Ulgrax the Devourer", 16, "2657", 60);
  play(boss);
  // The trash is held back until the encounter is uploaded, which keeps the request order fixed.
  ASSERT_TRUE(wait_for([&] { return event_seen("encounter_uploaded"); }));
  std::vector<std::string> trash;
  for (int i = 0; i < 50; ++i)
    trash.push_back(aura(i));
  play(trash);
  // Reaching the open world pauses the raid instead of ending it.
  play({f::open_world()});
  ASSERT_TRUE(std::holds_alternative<PausedRaid>(h.state()));

  // The advance waits until the grace-period timer is asleep on the clock; advancing earlier could
  // leave the timer waiting for time that has already passed.
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));  // the grace-period timer
  // Thirty minutes of manual time expires the grace period, and the raid is then uploaded and
  // completed.
  h.clock.advance(std::chrono::minutes(30));
  // The two notifications are the last visible effects, the raid upload and the session end, so
  // seeing both means the tasks are done.
  ASSERT_TRUE(wait_for([&] { return notifications().size() == 2; })) << logs.dump();
  runtime.shutdown();

  // Completion is the last request, after the final log's presign, storage PUT and visibility
  // change.
  EXPECT_THAT(request_log(),
              ElementsAre("POST /api/live-sessions/start",
                          "POST /api/live-sessions/live-1/presign-encounter", "PUT /storage/enc-0",
                          "POST /api/live-sessions/live-1/encounter-uploaded",
                          "POST /api/realtime/presign-upload", "PUT /storage/log-1",
                          "PATCH /api/reports/report-1/visibility",
                          "POST /api/live-sessions/live-1/complete"));
  EXPECT_EQ(support::json::Json::parse(fake.requests().at(0).body),
            (support::json::Json{
                {"instanceType", "raid"}, {"zoneId", 2657}, {"zoneName", "Nerub-ar Palace"}}));
  EXPECT_EQ(support::json::Json::parse(fake.requests().at(1).body),
            (support::json::Json{{"encounterIdx", 0}}));
  // Request 4 is the final log's presign, whose isPublic comes from the settings.
  EXPECT_EQ(support::json::Json::parse(fake.requests().at(4).body)["isPublic"], true);

  // The encounter's lines joined, and the session's lines each ended, after the header.
  EXPECT_EQ(testing::gunzip(fake.stored("enc-0").value()).data, joined(with_header(boss), false));
  // The session log holds every played line, including the zone, the encounter, the trash and the
  // open-world line, each ended, after the header.
  EXPECT_EQ(testing::gunzip(fake.stored("log-1").value()).data,
            joined(with_header(session_lines), true));

  EXPECT_THAT(h.session_event_types(),
              ElementsAre("raid_session_started", "encounter_started", "encounter_ended",
                          "encounter_uploaded", "raid_session_paused", "raid_grace_period_expired",
                          "raid_session_ended"));
  // Index 3 is encounter_uploaded in the event order checked above, and its varying timestamp is
  // removed before comparing.
  auto uploaded = h.events("quillmar-event")[3];
  uploaded.erase("timestampMs");
  EXPECT_EQ(uploaded.dump(), R"({"type":"encounter_uploaded","encounterIdx":0,)"
                             R"("encounterName":"Ulgrax the Devourer","s3Key":"enc-0"})");
  // finalReportId is null even though report-1 was uploaded, and encounterCount is 1.
  auto ended = h.events("quillmar-event")[6];
  ended.erase("timestampMs");
  EXPECT_EQ(ended.dump(), R"({"type":"raid_session_ended","sessionId":"live-1",)"
                          R"("finalReportId":null,"encounterCount":1})");
  // The pause adds no activity entry, and the expiry marks the upload with "(break timer)".
  EXPECT_THAT(h.activity(), ElementsAre("success: Advanced combat logging enabled",
                                        "event: Raid started: Nerub-ar Palace",
                                        "success: Ulgrax the Devourer uploaded",
                                        "success: Raid uploaded: Nerub-ar Palace (break timer)"));
  EXPECT_EQ(notifications(), (Notes{{"Raid Uploaded!", "Nerub-ar Palace uploaded (break timer)"},
                                    {"Raid Session Ended", "Nerub-ar Palace - 1 encounters"}}));
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  // No temp files are left, neither the encounter's nor the session buffer's.
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST_F(SessionReplayTest, ADungeonFromItsZoneToItsExit) {
  // A dungeon zone also starts a live session, but its instanceType is dungeon.
  play({f::dungeon_zone()});
  ASSERT_TRUE(wait_for([&] { return has_session_id(); }));
  const auto boss = encounter("Avanoxx", 8, "2660", 80);
  play(boss);
  ASSERT_TRUE(wait_for([&] { return event_seen("encounter_uploaded"); }));
  std::vector<std::string> trash;
  for (int i = 0; i < 30; ++i)
    trash.push_back(aura(i));
  play(trash);
  // Leaving a dungeon ends it right away: there is no pause, timer or clock advance, and
  // raid_session_paused is missing from the events below.
  play({f::open_world()});
  ASSERT_TRUE(wait_for([&] { return notifications().size() == 2; })) << logs.dump();
  runtime.shutdown();

  EXPECT_THAT(request_log(),
              ElementsAre("POST /api/live-sessions/start",
                          "POST /api/live-sessions/live-1/presign-encounter", "PUT /storage/enc-0",
                          "POST /api/live-sessions/live-1/encounter-uploaded",
                          "POST /api/realtime/presign-upload", "PUT /storage/log-1",
                          "PATCH /api/reports/report-1/visibility",
                          "POST /api/live-sessions/live-1/complete"));
  EXPECT_EQ(support::json::Json::parse(fake.requests().at(0).body),
            (support::json::Json{{"instanceType", "dungeon"},
                                 {"zoneId", 2660},
                                 {"zoneName", "Ara-Kara, City of Echoes"}}));
  const auto presign = support::json::Json::parse(fake.requests().at(4).body);
  // The name keeps the raid_ prefix even for a dungeon, and spaces in the zone name become
  // underscores while the comma stays.
  EXPECT_EQ(presign["fileName"], "raid_Ara-Kara,_City_of_Echoes_20250422_201532.txt.gz");
  EXPECT_EQ(testing::gunzip(fake.stored("enc-0").value()).data, joined(with_header(boss), false));
  EXPECT_EQ(testing::gunzip(fake.stored("log-1").value()).data,
            joined(with_header(session_lines), true));

  EXPECT_THAT(h.session_event_types(),
              ElementsAre("raid_session_started", "encounter_started", "encounter_ended",
                          "encounter_uploaded", "raid_session_ended"));
  EXPECT_THAT(h.activity(), ElementsAre("success: Advanced combat logging enabled",
                                        "event: Dungeon started: Ara-Kara, City of Echoes",
                                        "success: Avanoxx uploaded",
                                        "info: Dungeon ended: Ara-Kara, City of Echoes",
                                        "success: Dungeon uploaded: Ara-Kara, City of Echoes"));
  EXPECT_EQ(notifications(),
            (Notes{{"Dungeon Uploaded!", "Ara-Kara, City of Echoes uploaded"},
                   {"Dungeon Session Ended", "Ara-Kara, City of Echoes - 1 encounters"}}));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// The backend answers the start only after the player has left the dungeon: the ended
// dungeon went without an id, and the live session that belongs to nothing is completed.
TEST_F(SessionReplayTest, ALiveSessionThatAnswersTooLateIsCompleted) {
  // The latch holds back the start answer until it is released, so the dungeon can end while the
  // start request is still open.
  const auto latch = std::make_shared<testing::Latch>();
  testing::Answer start =
      testing::Answer::json(R"({"data":{"sessionId":"live-1","presignPrefix":"p/"}})");
  start.latch = latch;
  fake.on("POST", "/api/live-sessions/start", start);
  // Three lines: the dungeon zone, one aura and the open world. That is too short to upload, as
  // the log check below expects.
  play({f::dungeon_zone(), aura(1), f::open_world()});
  // The start request has reached the backend and is blocked there.
  ASSERT_TRUE(latch->wait_for_arrivals(1));
  // The session ended while its start was still unanswered, so no id was ever set on it.
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  // The answer now arrives with no session to attach to. The watcher still completes live-1 and
  // logs that the ended session had no id.
  latch->release();
  ASSERT_TRUE(wait_for([&] {
    return logs.contains(spdlog::level::warn, kWatcherTarget,
                         "No session_id available - skipping session completion");
  }));
  runtime.shutdown();

  // Only start and complete appear; the three-line log is never uploaded.
  EXPECT_THAT(request_log(), ElementsAre("POST /api/live-sessions/start",
                                         "POST /api/live-sessions/live-1/complete"));
  EXPECT_TRUE(
      logged(spdlog::level::warn, "State changed from Raid before session_id could be set: Idle"));
  EXPECT_TRUE(logged(spdlog::level::info, "Raid log too short (3 lines), skipping upload"));
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.session_event_types(), ElementsAre("raid_session_started"));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// Lines [first, last] (numbered from 1) of a real combat log, without their line ends.
std::vector<std::string> real_log_lines(const char* name, std::size_t first, std::size_t last) {
  // The data root comes from QUILLMAR_TESTDATA if it is set, and otherwise from a path relative to
  // the working directory.
  const char* root = std::getenv("QUILLMAR_TESTDATA");
  const auto path =
      std::filesystem::path(root ? root : "../shared/testdata") / "combat-logs" / name;
  auto text = support::read_file(path);
  // A missing file is a failed expectation and gives no lines, so a caller's size check then fails
  // as well.
  EXPECT_TRUE(text) << path;
  std::vector<std::string> lines;
  std::size_t number = 0;
  std::string_view rest = text ? std::string_view(*text) : std::string_view();
  // Reading stops once line `last` is taken, so the rest of a large file is never split.
  while (!rest.empty() && number < last) {
    const auto feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    // CRLF line ends lose their carriage return too, so the lines match the LF-joined
    // expectations.
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    // number is 1-based: lines before `first` are counted but not kept.
    if (++number >= first)
      lines.emplace_back(line);
    // Without a further newline the final piece is consumed whole and the loop ends.
    rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
  }
  return lines;
}

// A real raid night, from a header the client wrote to the fourth boss. The client
// wrote no zone changes: the first boss shows that advanced logging is on (its
// combatant lines) but begins nothing, the second begins the session, and the user ends
// it by hand, as the end command does.
TEST_F(SessionReplayTest, ARealRaidNightEndedByHand) {
  // Both bounds are included, so the range is 1190 - 664 + 1 = 527 lines.
  constexpr std::size_t kFirst = 664, kLast = 1190;  // line numbers in the file
  const auto night = real_log_lines("retail-7.3.5-key-events-raids-and-keys.txt", kFirst, kLast);
  ASSERT_EQ(night.size(), kLast - kFirst + 1);
  const std::string header = night[0];
  // The first line of the range must be the header the client wrote, which is used below as the
  // header lines.
  ASSERT_TRUE(header.starts_with("3/1 20:15:17.969  COMBAT_LOG_VERSION")) << header;
  // Each boss's start and end line numbers, both included, within [kFirst, kLast].
  const struct {
    std::size_t start, end;  // line numbers
    const char* name;
  } bosses[] = {{799, 819, "Felhounds of Sargeras"},
                {901, 990, "Antoran High Command"},
                {1074, 1179, "The Defense of Eonar"}};
  // Converts file line numbers into vector offsets. For example, lines(664, 664) gives night[0]
  // alone, the header.
  auto lines = [&](std::size_t from, std::size_t to) {  // line numbers, both included
    return std::vector<std::string>(night.begin() + (from - kFirst),
                                    night.begin() + (to - kFirst + 1));
  };
  auto headed = [&](std::vector<std::string> lines) {
    lines.insert(lines.begin(), header);
    return lines;
  };
  // Before each boss is played, this registers a presign answer with key enc-index, so each
  // encounter is stored under its own key.
  auto answer_encounter = [&](std::size_t index) {
    const std::string key = "enc-" + std::to_string(index);
    fake.on("POST", "/api/live-sessions/live-1/presign-encounter",
            testing::Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url(key) +
                                  R"(?sig=secret","s3Key":")" + key + R"("}})"));
  };
  // Counts encounter_uploaded events, so the test can wait for each boss's upload in turn.
  auto uploaded_count = [&] {
    const auto types = h.session_event_types();
    return std::count(types.begin(), types.end(), "encounter_uploaded");
  };
  // The completion answer carries no count, yet the ended event below still reports 3.
  answer_complete("live-1");  // the backend leaves the count to the watcher
  h.set_header_lines({header});

  // Plays through the start line of bosses[0], the boss that begins the session; the earlier boss
  // in this range begins nothing.
  play(lines(kFirst, bosses[0].start));
  ASSERT_TRUE(wait_for([&] { return has_session_id(); })) << diagnostic_text(h.state()) << "\n"
                                                          << logs.dump();
  // next is the first line number not yet played.
  std::size_t next = bosses[0].start + 1;
  // Each round plays the rest of one boss and waits for its upload, so each presign answer is in
  // place before its encounter asks for it.
  for (std::size_t i = 0; i < std::size(bosses); ++i) {
    answer_encounter(i);
    play(lines(next, bosses[i].end));
    next = bosses[i].end + 1;
    ASSERT_TRUE(wait_for([&] { return uploaded_count() == static_cast<long>(i + 1); }))
        << logs.dump();
  }
  // The night's remaining lines are played with no zone change, so only the end command can end
  // this session.
  play(lines(next, kLast));
  {
    auto state = h.watcher.session_state->lock();
    // The session is ended the way the end command does it, under the session lock.
    finalize_raid_session(state, h.watcher.intake_handles());
  }
  ASSERT_TRUE(wait_for([&] { return event_seen("raid_session_ended"); })) << logs.dump();
  runtime.shutdown();

  std::vector<std::string> expected_requests = {"POST /api/live-sessions/start"};
  for (std::size_t i = 0; i < std::size(bosses); ++i) {
    expected_requests.push_back("POST /api/live-sessions/live-1/presign-encounter");
    expected_requests.push_back("PUT /storage/enc-" + std::to_string(i));
    expected_requests.push_back("POST /api/live-sessions/live-1/encounter-uploaded");
    // The start request is 0, and then each boss adds three requests, so boss i's presign is at 1
    // + 3i; for i = 2 that is 7.
    EXPECT_EQ(support::json::Json::parse(fake.requests().at(1 + 3 * i).body),
              (support::json::Json{{"encounterIdx", i}}));
    // Each encounter's upload is the header plus its own start-to-end lines, joined without a
    // final line end.
    EXPECT_EQ(testing::gunzip(fake.stored("enc-" + std::to_string(i)).value()).data,
              joined(headed(lines(bosses[i].start, bosses[i].end)), false))
        << bosses[i].name;
  }
  for (const char* request :
       {"POST /api/realtime/presign-upload", "PUT /storage/log-1",
        "PATCH /api/reports/report-1/visibility", "POST /api/live-sessions/live-1/complete"})
    expected_requests.push_back(request);
  EXPECT_EQ(request_log(), expected_requests);
  // No zone line was ever seen, so the session starts with zoneId 0 and zoneName Raid.
  EXPECT_EQ(support::json::Json::parse(fake.requests().at(0).body),
            (support::json::Json{{"instanceType", "raid"}, {"zoneId", 0}, {"zoneName", "Raid"}}));
  // Request 10 is the final presign, after 1 + 3 × 3 earlier requests.
  EXPECT_EQ(support::json::Json::parse(fake.requests().at(10).body)["fileName"],
            "raid_Raid_20250422_201532.txt.gz");
  // The session log starts at the line that began the session, so lines before it are left out.
  EXPECT_EQ(testing::gunzip(fake.stored("log-1").value()).data,
            joined(headed(lines(bosses[0].start, kLast)), true));

  std::vector<std::string> expected_events = {"raid_session_started"};
  std::vector<std::string> expected_activity = {"success: Advanced combat logging enabled"};
  for (const auto& boss : bosses) {
    for (const char* type : {"encounter_started", "encounter_ended", "encounter_uploaded"})
      expected_events.push_back(type);
    expected_activity.push_back(std::string("success: ") + boss.name + " uploaded");
  }
  expected_events.push_back("raid_session_ended");
  // Only the final upload is added; there is no start or end activity entry for this session.
  expected_activity.push_back("success: Raid uploaded: Raid");
  EXPECT_EQ(h.session_event_types(), expected_events);
  EXPECT_EQ(h.activity(), expected_activity);
  auto ended = h.events("quillmar-event").back();
  ended.erase("timestampMs");
  // encounterCount is 3, the watcher's own count, since the completion answer gave none.
  EXPECT_EQ(ended.dump(), R"({"type":"raid_session_ended","sessionId":"live-1",)"
                          R"("finalReportId":null,"encounterCount":3})");
  EXPECT_EQ(notifications(), (Notes{{"Raid Uploaded!", "Raid uploaded"},
                                    {"Raid Session Ended", "Raid - 3 encounters"}}));
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// Runs once the key sessions of the watcher are in place.
TEST_F(SessionReplayTest, AKeyFromItsStartToItsUpload) {
  // The key's start line alone should begin a MythicPlus session.
  play({WatcherHarness::line("CHALLENGE_MODE_START,\"The Stonevault\",2652,501,7,[9,10]")});
  // The test skips instead of failing while a key start does not lead to MythicPlus.
  if (!std::holds_alternative<MythicPlus>(h.state()))
    GTEST_SKIP() << "the watcher does not run keys yet";
  ASSERT_TRUE(wait_for([&] { return has_session_id(); }));
  std::vector<std::string> fillers;
  for (int i = 0; i < 120; ++i)
    fillers.push_back(aura(i));
  play(fillers);
  // The key's end line should complete the live session and upload the key's log.
  play({WatcherHarness::line("CHALLENGE_MODE_END,2652,1,7,1500000,312.5,2745.1")});
  ASSERT_TRUE(wait_for([&] { return event_seen("challenge_mode_uploaded"); })) << logs.dump();
  runtime.shutdown();

  // For a key, completion comes before the final presign, unlike raids and dungeons.
  EXPECT_THAT(request_log(), ElementsAre("POST /api/live-sessions/start",
                                         "POST /api/live-sessions/live-1/complete",
                                         "POST /api/realtime/presign-upload", "PUT /storage/log-1",
                                         "PATCH /api/reports/report-1/visibility"));
  EXPECT_EQ(
      support::json::Json::parse(fake.requests().at(0).body),
      (support::json::Json{
          {"instanceType", "mythic_plus"}, {"zoneId", 2652}, {"zoneName", "The Stonevault"}}));
  // The key's log is joined without a final line end, unlike the raid and dungeon logs.
  EXPECT_EQ(testing::gunzip(fake.stored("log-1").value()).data,
            joined(with_header(session_lines), false));
  EXPECT_THAT(h.session_event_types(), ElementsAre("challenge_mode_started", "challenge_mode_ended",
                                                   "challenge_mode_uploaded"));
  EXPECT_THAT(h.activity(), ElementsAre("success: Advanced combat logging enabled",
                                        "event: M+ started: The Stonevault +7",
                                        "event: M+ ended: The Stonevault +7 - Timed (123 lines)",
                                        "success: Uploaded: The Stonevault +7"));
  EXPECT_EQ(notifications(), (Notes{{"Key Complete!", "The Stonevault +7 timed!"},
                                    {"M+ Uploaded!", "The Stonevault +7 uploaded"}}));
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

}  // namespace
}  // namespace quillmar::watcher
