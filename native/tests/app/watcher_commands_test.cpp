#include "app/watcher_commands.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/watcher_wiring.h"
#include "backend/api_client.h"
#include "platform/folder_watcher.h"
#include "support/json.h"
#include "testing/app_harness.h"
#include "testing/child_process.h"
#include "testing/environment.h"
#include "testing/fake_backend.h"
#include "testing/game_folders.h"
#include "testing/gunzip.h"
#include "testing/log_capture.h"
#include "testing/wait_for.h"

// The watcher's commands as the pages call them: through the dispatcher, against the
// real watcher (real inotify), on the manual clock.
namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::json::Json;
using support::json::Ordered;
using ::testing::ElementsAre;

constexpr auto kLib = "quillmar_lib";
constexpr auto kLogWatcher = "quillmar_lib::log_watcher";

std::string golden(const std::string& name) {
  std::ifstream in(fs::path(QUILLMAR_GOLDEN_DIR) / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string line(std::string_view event) {
  return "4/22/2025 20:15:32.123-4  " + std::string(event) + "\r\n";
}

const std::string kHeader =
    line("COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.1.0,PROJECT_ID,1");

// The payloads of the events of one name the shell was sent, in order.
std::vector<std::string> events_named(const testing::AppHarness& h, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& event : h.shell->events())
    if (event.event == name)
      out.push_back(event.payload);
  return out;
}

class WatcherCommandsTest : public ::testing::Test {
 protected:
  watcher::WatcherState state() { return watcher()->session_state->snapshot(); }
  support::Locked<watcher::LogWatcher> watcher() { return h.state->log_watcher->lock(); }

  // The status answer as written to the page.
  std::string status() {
    const auto reply = h.call("get_watcher_status");
    EXPECT_TRUE(reply && reply->ok);
    return support::json::write_pretty(reply->value);
  }

  Ordered ok(const std::string& command, Json args = Json::object()) {
    const auto reply = h.call(command, std::move(args));
    EXPECT_TRUE(reply) << command;
    EXPECT_TRUE(reply->ok) << command << ": " << reply->value.dump();
    return reply->value;
  }
  std::string failure(const std::string& command, Json args = Json::object()) {
    const auto reply = h.call(command, std::move(args));
    EXPECT_TRUE(reply) << command;
    EXPECT_FALSE(reply->ok) << command;
    return reply->value.get<std::string>();
  }

  std::vector<std::string> events(const std::string& name) const { return events_named(h, name); }

  testing::AppHarness h;
};

TEST_F(WatcherCommandsTest, StatusOfEachState) {
  const struct {
    const char* golden;
    watcher::WatcherState state;
  } cases[] = {
      {"watcher_status_idle.json", watcher::Idle{}},
      {"watcher_status_raid.json",
       watcher::Raid{
           .session_id = "live-1",
           .zone_name = "Nerub-ar Palace",
           .zone_id = 2657,
           .encounter_idx = 2,
           .current_encounter = watcher::ActiveEncounter{.encounter_name = "Queen Ansurek",
                                                         .encounter_id = 2922,
                                                         .difficulty_id = 16,
                                                         .group_size = 20,
                                                         .start_line = 4096},
           .is_dungeon = false,
           .serial = 7}},
      {"watcher_status_paused_raid.json", watcher::PausedRaid{.session_id = std::nullopt,
                                                              .zone_name = "Nerub-ar Palace",
                                                              .zone_id = 2657,
                                                              .encounter_idx = 3,
                                                              .paused_at = 1'781'000'000'000,
                                                              .grace_period_ms = 1'800'000,
                                                              .is_dungeon = false,
                                                              .serial = 8}},
      {"watcher_status_mythic_plus.json", watcher::MythicPlus{.session_id = "live-2",
                                                              .dungeon_name = "The Stonevault",
                                                              .zone_id = 2652,
                                                              .key_level = 12,
                                                              .start_line = 2048,
                                                              .serial = 9}},
  };
  {
    auto held = watcher();
    *held->advanced_logging->lock() = true;
    held->mplus_buffer->lock()->line_count = 321;
    held->raid_buffer->lock()->line_count = 1234;
  }
  ok("pause_uploads");
  // 42 s since the services were wired at start-up, 2 min into the grace period.
  h.clock.advance(42s);
  h.clock.set_utc_ms(1'781'000'120'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    *watcher()->session_state->lock() = c.state;
    EXPECT_EQ(status(), golden(c.golden));
  }
}

TEST_F(WatcherCommandsTest, StatusEdges) {
  // A raid without an encounter and without its live session's id yet.
  *watcher()->session_state->lock() =
      watcher::Raid{.zone_name = "Dungeon", .is_dungeon = true, .serial = 1};
  auto reply = ok("get_watcher_status");
  EXPECT_EQ(reply["inEncounter"], false);
  EXPECT_EQ(reply["currentEncounter"], nullptr);
  EXPECT_EQ(reply["sessionId"], nullptr);
  EXPECT_EQ(reply["lastActivitySecs"], 0);

  // A paused raid whose grace period has run out reports 0, never less.
  *watcher()->session_state->lock() = watcher::PausedRaid{
      .zone_name = "Nerub-ar Palace", .paused_at = 1'000, .grace_period_ms = 60'000, .serial = 2};
  EXPECT_EQ(ok("get_watcher_status")["remainingMs"], 0u);

  // Following a file does not reset the time since the last activity.
  h.clock.advance(90s);
  const auto log = h.sandbox.write("Logs/WoWCombatLog.txt", kHeader);
  EXPECT_EQ(ok("start_watching", {{"logPath", log.string()}}), nullptr);
  EXPECT_EQ(ok("get_watcher_status")["lastActivitySecs"], 90u);
}

TEST_F(WatcherCommandsTest, StartAndStopWatching) {
  testing::LogCapture logs;
  const auto missing = (h.sandbox / "Logs" / "WoWCombatLog-missing.txt").string();
  EXPECT_EQ(failure("start_watching", {{"logPath", missing}}), "Log file not found: " + missing);
  EXPECT_EQ(failure("start_watching"),
            "invalid args `logPath` for command `start_watching`: command start_watching missing "
            "required key logPath");

  const auto log = h.sandbox.write("Logs/WoWCombatLog.txt", kHeader);
  EXPECT_EQ(ok("start_watching", {{"logPath", log.string()}}), nullptr);
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, "Starting log watching: " + log.string()));
  EXPECT_TRUE(watcher()->is_watching);
  EXPECT_EQ(ok("get_watcher_status")["hasAdvancedLogging"], true);

  // Lines the game writes now are followed.
  std::ofstream(log, std::ios::binary | std::ios::app)
      << line("ZONE_CHANGE,2657,\"Nerub-ar Palace\",16");
  ASSERT_TRUE(testing::wait_for([&] { return ok("get_watcher_status")["state"] == "raid"; }));

  EXPECT_EQ(ok("stop_watching"), nullptr);
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, "Stopping log watching"));
  EXPECT_FALSE(watcher()->is_watching);
  EXPECT_EQ(ok("get_watcher_status")["state"], "idle");
  // Stopping cannot fail, also when nothing is watched.
  EXPECT_EQ(ok("stop_watching"), nullptr);
}

TEST_F(WatcherCommandsTest, EndSessionEndsOnlyARaidOrDungeon) {
  testing::LogCapture logs;
  for (const auto& running : std::vector<watcher::WatcherState>{
           watcher::Idle{}, watcher::MythicPlus{.dungeon_name = "The Stonevault", .serial = 1}}) {
    *watcher()->session_state->lock() = running;
    EXPECT_EQ(failure("end_session"), "No active raid session to end");
    EXPECT_EQ(state(), running);
  }

  const struct {
    watcher::WatcherState state;
    const char* logged;
  } cases[] = {
      {watcher::Raid{.session_id = "live-1", .zone_name = "Nerub-ar Palace", .serial = 2},
       "Manually ending raid session: Some(\"live-1\")"},
      {watcher::PausedRaid{.zone_name = "Nerub-ar Palace", .serial = 3},
       "Manually ending paused raid session: None"},
  };
  for (const auto& c : cases) {
    *watcher()->session_state->lock() = c.state;
    EXPECT_EQ(ok("end_session"), nullptr);
    EXPECT_EQ(state(), watcher::WatcherState(watcher::Idle{}));
    EXPECT_TRUE(logs.contains(spdlog::level::info, kLogWatcher, c.logged)) << logs.dump();
  }
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, "Ending session manually"));
}

TEST_F(WatcherCommandsTest, PauseAndResumeUploads) {
  testing::LogCapture logs;
  ok("pause_uploads");
  ok("pause_uploads");
  EXPECT_EQ(ok("get_watcher_status")["isPaused"], true);
  EXPECT_TRUE(*watcher()->is_paused->lock());
  EXPECT_EQ(ok("resume_uploads"), nullptr);
  EXPECT_EQ(ok("get_watcher_status")["isPaused"], false);
  for (const auto& [target, message] :
       std::vector<std::pair<std::string, std::string>>{{kLib, "Pausing automatic uploads"},
                                                        {kLogWatcher, "Replay paused"},
                                                        {kLib, "Resuming automatic uploads"},
                                                        {kLogWatcher, "Replay resumed"}})
    EXPECT_TRUE(logs.contains(spdlog::level::info, target, message)) << message;
  EXPECT_TRUE(h.shell->events().empty());
}

// A process the program takes for the game: a program started under the game's name.
TEST_F(WatcherCommandsTest, IsWowRunningReadsTheProcessesAfresh) {
  EXPECT_EQ(ok("is_wow_running"), false);
  const auto game = h.sandbox / "Wow-64.exe";
  fs::create_symlink("/bin/sleep", game);
  {
    testing::ChildProcess running(game, {"600"}, {});
    ASSERT_TRUE(running.started());
    EXPECT_EQ(ok("is_wow_running"), true);
    running.signal(SIGKILL);
    ASSERT_TRUE(running.wait());
  }
  EXPECT_EQ(ok("is_wow_running"), false);
}

TEST_F(WatcherCommandsTest, AutoStartFollowsTheNewestLogOfTheNamedFolderInsideAPrefix) {
  const auto home = h.sandbox / "home";
  const auto disk = h.sandbox / "disk-d";
  testing::make_wine_prefix(home / ".wine", {{'d', disk}});
  h.services.env = testing::env_of({{"HOME", home.string()}});
  // A retail installation on D: and a classic one in the prefix's Program Files.
  const auto logs = disk / "Games" / "World of Warcraft" / "_retail_" / "Logs";
  testing::write_with_time(logs / "WoWCombatLog-older.txt", kHeader, 10);
  const auto newest = testing::write_with_time(logs / "WoWCombatLog-newest.txt", kHeader, 20);
  fs::create_directories(home / ".wine" / "drive_c" / "Program Files (x86)" / "World of Warcraft" /
                         "_classic_" / "Logs");
  h.state->settings->lock()->settings.wow_directory = R"(D:\Games\World of Warcraft)";

  const auto answer = ok("auto_start_log_watching");
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.begin().key(), "flavor");
  EXPECT_EQ(answer["flavor"], "retail");
  const fs::path followed = answer["logPath"].get<std::string>();
  EXPECT_EQ(followed.filename(), "WoWCombatLog-newest.txt");
  EXPECT_TRUE(fs::equivalent(followed, newest));
  EXPECT_THAT(events("watcher-flavor"),
              ElementsAre(R"({"displayName":"Retail","flavor":"retail"})"));
  EXPECT_EQ(*watcher()->current_path->lock(), followed);

  const auto installations = ok("detect_wow_installations");
  ASSERT_EQ(installations.size(), 2u);
  EXPECT_EQ(installations[0]["flavor"], "classic");
  EXPECT_EQ(installations[1]["flavor"], "retail");

  std::ofstream(newest, std::ios::binary | std::ios::app)
      << line("ZONE_CHANGE,2657,\"Nerub-ar Palace\",16");
  ASSERT_TRUE(testing::wait_for([&] { return ok("get_watcher_status")["state"] == "raid"; }));
}

TEST_F(WatcherCommandsTest, AutoStartWithoutAnyLogAnswersNull) {
  h.services.env = testing::env_of({{"HOME", (h.sandbox / "home").string()}});
  EXPECT_EQ(ok("auto_start_log_watching"), nullptr);
  EXPECT_EQ(ok("detect_wow_installations"), Ordered::array());
  EXPECT_TRUE(events("watcher-flavor").empty());
  EXPECT_FALSE(watcher()->is_watching);
}

// The game's Logs folder removed and made again with a log of the same name: the watch
// of the old folder sees nothing more, and the automatic start takes up the new one.
TEST_F(WatcherCommandsTest, AutoStartAfterTheLogsFolderWasMadeAgainFollowsTheNewOne) {
  h.services.env = testing::env_of({{"HOME", (h.sandbox / "home").string()}});
  const auto log = h.sandbox.write("wow/_classic_/Logs/WoWCombatLog.txt", kHeader);
  h.state->settings->lock()->settings.wow_directory = (h.sandbox / "wow").string();
  EXPECT_EQ(ok("auto_start_log_watching")["logPath"], log.string());

  fs::remove_all(log.parent_path());
  h.sandbox.write("wow/_classic_/Logs/WoWCombatLog.txt", kHeader);
  // The folder and the log made again may get the old inodes back: only the kernel's
  // report, which reaches the watch a moment later, tells them apart.
  ASSERT_TRUE(testing::wait_for([&] {
    const auto held = watcher();
    return !held->change_watcher->alive() && !held->creation_watcher->alive();
  }));
  EXPECT_EQ(ok("auto_start_log_watching")["logPath"], log.string());
  std::ofstream(log, std::ios::binary | std::ios::app)
      << line("ZONE_CHANGE,2657,\"Nerub-ar Palace\",16");
  EXPECT_TRUE(testing::wait_for([&] { return ok("get_watcher_status")["state"] == "raid"; }));
}

// The overlay asks for the automatic start at every game start, also while a raid runs
// in the followed log with its live session: a client restarted mid-raid, or a start
// while the game is making a new log, must not lose the raid, whose end uploads every
// line.
class AutoStartDuringARaidTest : public ::testing::Test {
 protected:
  AutoStartDuringARaidTest() {
    fake.on("POST", "/api/live-sessions/start",
            testing::Answer::json(R"({"data":{"sessionId":"live-1","presignPrefix":"p/"}})"));
    fake.on("POST", "/api/live-sessions/live-1/complete",
            testing::Answer::json(R"({"data":{"success":true,"encounterCount":0}})"));
    fake.on("POST", "/api/realtime/presign-upload",
            testing::Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url("raid-log") +
                                  R"(","reportId":"report-1"}})"));
    h.services.env = testing::env_of({{"HOME", (h.sandbox / "home").string()}});
    h.state->api_client->lock()->set_token("t0");
    h.state->settings->lock()->settings.wow_directory = (h.sandbox / "wow").string();
    auto watcher = h.state->log_watcher->lock();
    watcher->api_client_handle = h.state->api_client;
    watcher->settings_handle = h.state->settings;
    watcher->app_handle = h.shell;
    session_state = watcher->session_state;
    raid_buffer = watcher->raid_buffer;
  }

  // Folders are looked at once a second on the harness clock rather than through
  // inotify: a new log stays unseen until the clock moves.
  void poll_folders() {
    polling = true;
    h.services.folder_watchers = std::make_shared<platform::SystemFolderWatchers>(
        h.clock, platform::SystemFolderWatchers::Policy::kAlwaysPoll);
    app::wire_watcher_services(*h.state->log_watcher->lock(), h.services);
  }

  void auto_start(const fs::path& expected) {
    const auto reply = h.call("auto_start_log_watching");
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(reply->value["flavor"], "retail");
    EXPECT_EQ(reply->value["logPath"], expected.string());
  }

  // Appends lines `from` to `to` (exclusive) of the raid and answers them.
  static std::string append(const fs::path& log, int from, int to) {
    std::string lines;
    for (int n = from; n < to; ++n) {
      lines += line("SPELL_DAMAGE,Player-1-0A,\"Hero\",0x511,0x0,Creature-0-1-2657-1-219778-" +
                    std::to_string(n) + ",\"Add\",0xa48,0x0,1,\"Smite\",0x2,100");
    }
    std::ofstream(log, std::ios::binary | std::ios::app) << lines;
    return lines;
  }

  // Until `done` holds; folders watched by polling are looked at again meanwhile.
  template <class Predicate>
  bool until(Predicate done) {
    return testing::wait_for([&] {
      if (done())
        return true;
      if (polling)
        h.clock.advance(1s);
      return false;
    });
  }

  // Enters the raid in `log` with 60 more lines, and answers them.
  std::string enter_raid(const fs::path& log) {
    const std::string zone = line("ZONE_CHANGE,2657,\"Nerub-ar Palace\",16");
    std::ofstream(log, std::ios::binary | std::ios::app) << zone;
    std::string raid = zone + append(log, 0, 60);
    EXPECT_TRUE(until([&] {
      const auto* running = std::get_if<watcher::Raid>(&*session_state->lock());
      return running && running->session_id == "live-1" && raid_buffer->lock()->line_count == 61;
    }));
    return raid;
  }

  // The raid still runs with its live session and buffer, which holds `lines` lines.
  void expect_raid_goes_on(const std::optional<fs::path>& buffer_file, std::uint64_t lines) {
    const auto state = session_state->snapshot();
    const auto* running = std::get_if<watcher::Raid>(&state);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->session_id, "live-1");
    EXPECT_EQ(raid_buffer->lock()->line_count, lines);
    EXPECT_EQ(raid_buffer->lock()->temp_path, buffer_file);
    EXPECT_TRUE(fake.requests_to("POST", "/api/live-sessions/live-1/complete").empty());
  }

  // Ends the raid by hand; its uploaded log must be `logged`, the lines as the game wrote
  // them.
  void expect_whole_raid_uploaded(const std::string& logged) {
    ASSERT_TRUE(h.call("end_session")->ok);
    ASSERT_TRUE(testing::wait_for(
        [&] { return !fake.requests_to("POST", "/api/live-sessions/live-1/complete").empty(); }));
    const auto stored = fake.stored("raid-log");
    ASSERT_TRUE(stored);
    std::string whole;
    std::istringstream lines(logged);
    for (std::string text; std::getline(lines, text);)
      whole += text.substr(0, text.size() - 1) + "\n";
    EXPECT_EQ(testing::gunzip(*stored).data, whole);
  }

  std::vector<std::string> events(const std::string& name) const { return events_named(h, name); }

  testing::FakeBackend fake;
  testing::AppHarness h{Addresses{.api_base_url = fake.base_url()}};
  bool polling = false;
  support::Shared<watcher::WatcherState> session_state;
  support::Shared<watcher::SessionBuffer> raid_buffer;
};

TEST_F(AutoStartDuringARaidTest, TheSameFileKeepsTheWatchAndItsSession) {
  const auto log = h.sandbox.write("wow/_retail_/Logs/WoWCombatLog-042225_201532.txt", kHeader);
  auto_start(log);
  std::string raid = enter_raid(log);
  const auto buffer_file = raid_buffer->lock()->temp_path;

  // The game restarts, and the same file is chosen again.
  auto_start(log);
  EXPECT_THAT(events("watcher-flavor"),
              ElementsAre(R"({"displayName":"Retail","flavor":"retail"})",
                          R"({"displayName":"Retail","flavor":"retail"})"));
  expect_raid_goes_on(buffer_file, 61);

  // The raid goes on in the same watch, and its end uploads every line.
  raid += append(log, 60, 120);
  ASSERT_TRUE(until([&] { return raid_buffer->lock()->line_count == 121; }));
  expect_whole_raid_uploaded(kHeader + raid);
}

// The game has made a new log that the file-switch worker has not seen yet (polling
// looks once a second; an inotify event may be lost): the automatic start chooses it,
// and switches to it as that worker would.
TEST_F(AutoStartDuringARaidTest, ANewLogNotYetTakenIsSwitchedToAndTheRaidGoesOn) {
  poll_folders();
  const auto quiet = h.clock.sleeper_count();
  const auto log = h.sandbox.write("wow/_retail_/Logs/WoWCombatLog-042225_201532.txt", kHeader);
  auto_start(log);
  std::string raid = enter_raid(log);
  const auto buffer_file = raid_buffer->lock()->temp_path;
  // Both folder looks and the inactivity check asleep: nothing looks at the folder
  // until the clock moves.
  ASSERT_TRUE(h.clock.wait_for_sleepers(quiet + 3));

  const std::string new_header =
      line("COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.1.5,PROJECT_ID,1");
  const auto next = log.parent_path() / "WoWCombatLog-042225_213000.txt";
  std::ofstream(next, std::ios::binary) << new_header;
  std::string continued = new_header + append(next, 60, 90);
  fs::last_write_time(next, fs::last_write_time(log) + 1min);

  auto_start(next);
  expect_raid_goes_on(buffer_file, 61);
  {
    const auto watcher = h.state->log_watcher->lock();
    EXPECT_EQ(watcher->current_path->snapshot(), next);
    EXPECT_THAT(watcher->raid_buffer->lock()->header_lines,
                ElementsAre(new_header.substr(0, new_header.size() - 2)));
  }
  const std::string switched = R"({"duringActiveSession":true,"filename":")" +
                               next.filename().string() + R"(","newPath":")" + next.string() +
                               R"("})";
  EXPECT_THAT(events("log-file-switched"), ElementsAre(switched));

  // The worker then sees the new log's creation: nothing more to switch. Every line of the
  // new log joins the raid.
  continued += append(next, 90, 110);
  ASSERT_TRUE(until([&] { return raid_buffer->lock()->line_count == 61 + 51; }));
  expect_raid_goes_on(buffer_file, 61 + 51);
  EXPECT_THAT(events("log-file-switched"), ElementsAre(switched));
  // Led by the new log's header, as after any switch during a session.
  expect_whole_raid_uploaded(new_header + raid + continued);
}

}  // namespace
}  // namespace quillmar::app
