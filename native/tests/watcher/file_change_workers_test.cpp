#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/json.h"
#include "support/logging.h"
#include "testing/log_capture.h"
#include "testing/recording_session_tasks.h"
#include "testing/wait_for.h"
#include "testing/watcher_harness.h"
#include "watcher/fixture_lines.h"
#include "watcher/log_watcher_start.h"
#include "watcher/session_end.h"

// The line worker, the file-switch worker and the inactivity check of a started
// watcher: a writer appends to a log in a temporary game folder and creates new logs
// beside it, followed through real inotify or, forced, by looking at the folder; the
// check runs on the manual clock.
namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SystemFolderWatchers;
using support::json::Ordered;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WatcherHarness;
namespace f = fixture;

constexpr auto kTarget = "quillmar_lib::log_watcher";

std::string filler(int n) {
  return WatcherHarness::line("SPELL_AURA_APPLIED,Player-1-0A,\"Hero\",0x511,0x0," +
                              std::to_string(n));
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines)
    bytes += line + "\r\n";
  return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A new log appears whole in the folder, as one creation: made aside, then linked in.
void create_log(const WatcherHarness& h, const fs::path& path, std::string_view bytes) {
  const auto aside = h.sandbox / ("aside-" + path.filename().string());
  write_file(aside, bytes);
  fs::create_hard_link(aside, path);
  fs::remove(aside);
}

class FileChangeWorkersTest : public ::testing::TestWithParam<SystemFolderWatchers::Policy> {
 protected:
  bool polling() const { return GetParam() == SystemFolderWatchers::Policy::kAlwaysPoll; }

  std::unique_ptr<WatcherHarness> make_harness() {
    WatcherHarness::Options options;
    options.folder_watch = GetParam();
    return std::make_unique<WatcherHarness>(options);
  }

  // Starts on the harness's log holding `lines`.
  void start(WatcherHarness& h, const std::vector<std::string>& lines) {
    write_file(h.log_path, crlf(lines));
    ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  }

  // Lets the folder be looked at again in polling mode (a second on the clock); with
  // inotify the change is reported by itself.
  void let_look(WatcherHarness& h) {
    if (polling())
      h.clock.advance(1s);
  }

  // Until `done` holds, looking at the folder again and again in polling mode.
  template <class Predicate>
  bool until(WatcherHarness& h, Predicate done) {
    return testing::wait_for([&] {
      if (done())
        return true;
      let_look(h);
      return false;
    });
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, FileChangeWorkersTest,
                         ::testing::Values(SystemFolderWatchers::Policy::kByFileSystem,
                                           SystemFolderWatchers::Policy::kAlwaysPoll),
                         [](const auto& info) {
                           return info.param == SystemFolderWatchers::Policy::kAlwaysPoll
                                      ? std::string("Polling")
                                      : std::string("Inotify");
                         });

TEST_P(FileChangeWorkersTest, AWriterAppendingInChunksIsFollowedLineByLine) {
  auto h = make_harness();
  start(*h, {f::header()});
  std::vector<std::string> session{f::raid_zone(), f::encounter_start("Ulgrax the Devourer")};
  for (int i = 0; i < 200; ++i)
    session.push_back(f::damage(i));
  session.push_back(f::encounter_end("Ulgrax the Devourer", true, 312000));
  const std::string bytes = crlf(session);

  // Chunks end anywhere, also inside a line or between its CR and LF.
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t size = std::min<std::size_t>(1 + (at * 7919) % 4096, bytes.size() - at);
    h->append(std::string_view(bytes).substr(at, size));
    at += size;
    let_look(*h);
  }
  ASSERT_TRUE(until(*h, [&] { return h->position() == fs::file_size(h->log_path); }));
  ASSERT_TRUE(until(*h, [&] { return h->session_event_types().size() == 3; }));
  EXPECT_THAT(h->session_event_types(),
              ElementsAre("raid_session_started", "encounter_started", "encounter_ended"));
  // Every line reached the raid buffer once, after the header.
  auto expected = std::vector<std::string>{f::header()};
  expected.insert(expected.end(), session.begin(), session.end());
  EXPECT_EQ(h->buffer_lines(h->watcher.raid_buffer), expected);
}

TEST_P(FileChangeWorkersTest, ChangesOfAnotherFileInTheFolderAreIgnored) {
  auto h = make_harness();
  const auto older = h->sandbox / "Logs" / "WoWCombatLog-041925_190000.txt";
  write_file(older, crlf({f::header()}));
  start(*h, {f::header()});

  std::ofstream(older, std::ios::binary | std::ios::app) << crlf({f::raid_zone()});
  let_look(*h);
  h->append_lines({filler(1)});
  ASSERT_TRUE(until(*h, [&] { return h->position() == fs::file_size(h->log_path); }));
  EXPECT_TRUE(std::holds_alternative<Idle>(h->state()));
  EXPECT_THAT(h->session_event_types(), IsEmpty());
}

TEST_P(FileChangeWorkersTest, ANewLogWhileIdleIsFollowedFromItsEndWithItsHeaderKept) {
  testing::LogCapture logs;
  auto h = make_harness();
  start(*h, {f::header()});
  h->set_header_lines({"an old header"});

  // 1,000 bytes: the header, then lines of a raid entered before the file was seen.
  std::string bytes = crlf({f::header(), f::raid_zone()});
  for (int i = 0; bytes.size() < 1000; ++i)
    bytes += crlf({filler(i)});
  bytes.resize(998);
  bytes += "\r\n";
  const auto next = h->sandbox / "Logs" / "WoWCombatLog-042225_213000.txt";
  create_log(*h, next, bytes);
  ASSERT_TRUE(until(*h, [&] { return h->watcher.current_path->snapshot() == next; }));

  EXPECT_EQ(h->position(), 1000u);
  EXPECT_TRUE(*h->watcher.advanced_logging->lock());
  // Kept for the next session, so that its uploaded log begins with it.
  for (const auto* buffer :
       {&h->watcher.mplus_buffer, &h->watcher.encounter_buffer, &h->watcher.raid_buffer})
    EXPECT_THAT((*buffer)->lock()->header_lines, ElementsAre(f::header()));
  const auto switched = h->events("log-file-switched");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(support::json::write(switched[0]),
            support::json::write(Ordered{{"duringActiveSession", false},
                                         {"filename", "WoWCombatLog-042225_213000.txt"},
                                         {"newPath", next.string()}}));
  EXPECT_THAT(h->activity(), ElementsAre("info: Watching: WoWCombatLog-042225_201532.txt",
                                         "info: Switched to: WoWCombatLog-042225_213000.txt"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Idle state - starting at end of new file (position 1000)"));
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kTarget, "Advanced logging detected in new file header"));

  // The new file is followed from its end.
  std::ofstream(next, std::ios::binary | std::ios::app) << crlf({f::dungeon_zone()});
  ASSERT_TRUE(until(*h, [&] { return std::holds_alternative<Raid>(h->state()); }));
  EXPECT_EQ(std::get<Raid>(h->state()).zone_name, "Ara-Kara, City of Echoes");
}

TEST_P(FileChangeWorkersTest, ANewLogDuringARaidIsReadWholeIntoTheSession) {
  testing::LogCapture logs;
  auto h = make_harness();
  start(*h, {f::header()});
  h->append_lines({f::raid_zone(), filler(1)});
  ASSERT_TRUE(until(*h, [&] { return std::holds_alternative<Raid>(h->state()); }));

  const std::string new_header = WatcherHarness::line(
      "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.1.5,PROJECT_ID,1");
  const auto next = h->sandbox / "Logs" / "WoWCombatLog.txt";
  create_log(*h, next, crlf({new_header, filler(2)}));
  ASSERT_TRUE(until(*h, [&] { return h->events("log-file-switched").size() == 1; }));
  EXPECT_EQ(h->events("log-file-switched")[0]["duringActiveSession"], true);
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Log rotation detected during active session - updating headers only"));
  EXPECT_THAT(h->watcher.raid_buffer->lock()->header_lines, ElementsAre(new_header));
  EXPECT_THAT(h->watcher.mplus_buffer->lock()->header_lines, ElementsAre(f::header()));
  EXPECT_THAT(h->watcher.encounter_buffer->lock()->header_lines, ElementsAre(f::header()));

  // Read from its start at its first modification: the session goes on with it.
  std::ofstream(next, std::ios::binary | std::ios::app) << crlf({filler(3)});
  ASSERT_TRUE(until(*h, [&] { return h->position() == fs::file_size(next); }));
  EXPECT_THAT(h->buffer_lines(h->watcher.raid_buffer),
              ElementsAre(new_header, f::raid_zone(), filler(1), new_header, filler(2), filler(3)));
  EXPECT_TRUE(std::holds_alternative<Raid>(h->state()));
}

TEST_P(FileChangeWorkersTest, OnlyANewRegularFileWithALogsNameIsASwitch) {
  testing::LogCapture logs;
  auto h = make_harness();
  start(*h, {f::header()});
  const auto logs_dir = h->sandbox / "Logs";

  write_file(logs_dir / "wowcombatlog-042225_213000.txt", "x\r\n");
  write_file(logs_dir / "WoWCombatLog-042225_213000.log", "x\r\n");
  ASSERT_EQ(::mkfifo((logs_dir / "WoWCombatLog-pipe.txt").c_str(), 0600), 0);
  fs::create_directory(logs_dir / "WoWCombatLog-folder.txt");
  // The game making the same name again.
  fs::remove(h->log_path);
  write_file(h->log_path, crlf({f::header()}));
  let_look(*h);
  // Then a real switch, which shows that everything before it has been handled.
  const auto next = logs_dir / "WoWCombatLog-042225_213000.txt";
  create_log(*h, next, crlf({f::header()}));
  ASSERT_TRUE(until(*h, [&] { return h->watcher.current_path->snapshot() == next; }));

  EXPECT_EQ(h->events("log-file-switched").size(), 1u);
  std::vector<std::string> noticed;
  for (const auto& record : logs.records())
    if (record.message.starts_with("NEW combat log file: ") ||
        record.message.starts_with("Switching to "))
      noticed.push_back(record.message);
  std::vector<std::string> expected;
  // Looking at the folder, a name that is there again with another file counts as
  // modified; inotify reports its removal and its creation.
  if (!polling())
    expected.push_back("NEW combat log file: " + support::log_quoted(h->log_path.string()));
  expected.push_back("NEW combat log file: " + support::log_quoted(next.string()));
  expected.push_back("Switching to " + support::log_quoted(next.string()));
  EXPECT_EQ(noticed, expected);
}

// Ends the raid as by hand and answers the log its upload task is given.
std::string ended_raid_log(WatcherHarness& h) {
  {
    auto state = h.watcher.session_state->lock();
    finalize_raid_session(state, h.watcher.intake_handles());
  }
  const auto uploads = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task");
  return uploads.size() == 1 ? testing::final_log_text(uploads[0]) : "(no single upload)";
}

TEST_P(FileChangeWorkersTest, ANewLogWhoseHeaderComesAfterTheSwitchGivesItToTheUpload) {
  testing::LogCapture logs;
  const std::string late_header = WatcherHarness::line(
      "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.1.5,PROJECT_ID,1");
  for (const bool in_raid : {false, true}) {
    SCOPED_TRACE(in_raid ? "in a raid" : "idle");
    auto h = make_harness();
    // Idle, the old file had advanced logging off: only the late header turns it on.
    const std::string old_header = f::header(in_raid);
    start(*h, {old_header});
    if (in_raid) {
      h->append_lines({f::raid_zone()});
      ASSERT_TRUE(until(*h, [&] { return std::holds_alternative<Raid>(h->state()); }));
    }

    // The game makes the file, and writes its header a moment later.
    const auto next = h->sandbox / "Logs" / "WoWCombatLog-042225_213000.txt";
    create_log(*h, next, "");
    ASSERT_TRUE(until(*h, [&] { return h->watcher.current_path->snapshot() == next; }));
    EXPECT_EQ(h->position(), 0u);
    EXPECT_FALSE(*h->watcher.advanced_logging->lock());
    for (const auto* buffer :
         {&h->watcher.mplus_buffer, &h->watcher.encounter_buffer, &h->watcher.raid_buffer})
      EXPECT_THAT((*buffer)->lock()->header_lines, ElementsAre(old_header));

    std::ofstream(next, std::ios::binary | std::ios::app) << crlf({late_header});
    ASSERT_TRUE(until(*h, [&] { return h->position() == fs::file_size(next); }));
    EXPECT_TRUE(*h->watcher.advanced_logging->lock());
    EXPECT_THAT(h->watcher.raid_buffer->lock()->header_lines, ElementsAre(late_header));
    // During a session only its own buffer takes it, as the switch would have set it.
    const std::string others = in_raid ? old_header : late_header;
    EXPECT_THAT(h->watcher.mplus_buffer->lock()->header_lines, ElementsAre(others));
    EXPECT_THAT(h->watcher.encounter_buffer->lock()->header_lines, ElementsAre(others));

    // The raid (entered now when idle) is ended, as by hand: its log begins with the
    // header.
    if (!in_raid) {
      std::ofstream(next, std::ios::binary | std::ios::app) << crlf({f::raid_zone()});
      ASSERT_TRUE(until(*h, [&] { return std::holds_alternative<Raid>(h->state()); }));
    }
    EXPECT_EQ(ended_raid_log(*h).substr(0, late_header.size() + f::raid_zone().size() + 2),
              late_header + "\n" + f::raid_zone() + "\n");
  }
}

// The watch may begin on a log the game has just made, before its header is written.
TEST_P(FileChangeWorkersTest, AWatchStartedBeforeTheHeaderIsWrittenTakesTheFirstOne) {
  const std::string late_header = WatcherHarness::line(
      "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,11.1.5,PROJECT_ID,1");
  auto h = make_harness();
  start(*h, {});
  EXPECT_FALSE(*h->watcher.advanced_logging->lock());

  h->append_lines({late_header, f::raid_zone()});
  ASSERT_TRUE(until(*h, [&] { return std::holds_alternative<Raid>(h->state()); }));
  EXPECT_TRUE(*h->watcher.advanced_logging->lock());
  for (const auto* buffer :
       {&h->watcher.mplus_buffer, &h->watcher.encounter_buffer, &h->watcher.raid_buffer})
    EXPECT_THAT((*buffer)->lock()->header_lines, ElementsAre(late_header));
  EXPECT_EQ(ended_raid_log(*h).substr(0, late_header.size() + f::raid_zone().size() + 2),
            late_header + "\n" + f::raid_zone() + "\n");
}

// Fails the thing the program does after a key ends: showing its notification.
void throw_on_notification(WatcherHarness& h) {
  auto services = *h.watcher.services;
  services.show_notification = [](shell::Shell&, const std::string&, const std::string&) {
    throw std::bad_alloc();
  };
  h.watcher.wire_services(std::make_shared<const WatcherServices>(services));
}

TEST_P(FileChangeWorkersTest, AFailureWhileHandlingALineDoesNotEndTheLineWorker) {
  testing::LogCapture logs;
  auto h = make_harness();
  throw_on_notification(*h);
  start(*h, {f::header()});
  const auto failures = [&] {
    return std::ranges::count_if(logs.records(), [](const testing::LogRecord& record) {
      return record.level == spdlog::level::err &&
             record.message == "Failed to process lines: std::bad_alloc";
    });
  };
  h->append_lines({f::key_start(), f::key_end("2660,1,12,1849000")});
  ASSERT_TRUE(until(*h, [&] { return failures() == 1; }));

  // The next lines are read, and the line that failed is not read again.
  h->append_lines({f::key_start(14)});
  ASSERT_TRUE(until(*h, [&] {
    const auto state = h->state();
    return std::holds_alternative<MythicPlus>(state) && std::get<MythicPlus>(state).key_level == 14;
  }));
  ASSERT_TRUE(until(*h, [&] { return h->position() == fs::file_size(h->log_path); }));
  EXPECT_EQ(failures(), 1);
}

TEST_P(FileChangeWorkersTest, APipeOrADeviceRenamedOverTheLogIsNotReadAndTheStopReturns) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture logs;
    auto h = make_harness();
    start(*h, {f::header()});
    const auto aside = h->sandbox / "aside";
    c.make(aside);
    fs::rename(aside, h->log_path);
    // The rename is a modification of the followed name.
    const std::string refused =
        "Failed to process lines: " + support::log_quoted(h->log_path.string()) +
        " is not a regular file";
    EXPECT_TRUE(until(*h, [&] { return logs.contains(spdlog::level::err, kTarget, refused); }));

    // A watchdog, not a wait: a worker stuck in the pipe would hold the stop for good.
    auto stopped = std::async(std::launch::async, [&] { stop_log_watcher(h->watcher); });
    const bool returned = stopped.wait_for(60s) == std::future_status::ready;
    if (!returned) {
      // Let a worker blocked in opening the pipe go, so that the test can end.
      const int writer = ::open(h->log_path.c_str(), O_RDWR | O_NONBLOCK);
      if (writer >= 0)
        ::close(writer);
    }
    stopped.wait();
    EXPECT_TRUE(returned);

    // The watcher answers the next start and follows the new log.
    fs::remove(h->log_path);
    start(*h, {f::header()});
    h->append_lines({f::dungeon_zone()});
    EXPECT_TRUE(until(*h, [&] { return std::holds_alternative<Raid>(h->state()); }));
  }
}

// The inactivity check on the manual clock (inotify: nothing else sleeps on it).
class InactivityCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(h.log_path, std::ios::binary) << crlf({f::header()});
    h.set_running_processes({"wineserver", "Wow.exe"});
  }

  // Starts after `silence` without a write; the first tick comes at once.
  void start_after(std::chrono::seconds silence) {
    *h.watcher.last_activity->lock() = h.clock.steady() - silence;
    ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
    ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  }

  void tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      h.clock.advance(15s);
      ASSERT_TRUE(h.clock.wait_for_sleepers(1));
    }
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : h.activity())
      if (line.starts_with("warn: "))
        out.push_back(line);
    return out;
  }

  WatcherHarness h;
};

TEST_F(InactivityCheckTest, ASilenceOfFiveMinutesWhileTheGameRunsIsReportedOnce) {
  start_after(284s);
  tick();  // 299 s
  EXPECT_THAT(h.events("log-inactivity-warning"), IsEmpty());
  tick();  // 314 s
  ASSERT_EQ(h.events("log-inactivity-warning").size(), 1u);
  EXPECT_EQ(
      support::json::write(h.events("log-inactivity-warning")[0]),
      R"({"message":"No combat log activity detected","suggestion":"Type /combatlog in WoW to enable logging"})");
  EXPECT_THAT(
      warnings(),
      ElementsAre("warn: No combat log activity - is logging enabled? Type /combatlog in WoW"));
  tick(20);  // 614 s: still one
  EXPECT_EQ(h.events("log-inactivity-warning").size(), 1u);

  // The game writes: the user hears that it is back, once.
  h.append_lines({filler(1)});
  ASSERT_TRUE(testing::wait_for([&] { return h.events("log-activity-resumed").size() == 1; }));
  EXPECT_EQ(h.events("log-activity-resumed")[0], Ordered::object());
  EXPECT_EQ(h.activity().back(), "success: Combat log activity detected");
  EXPECT_FALSE(*h.watcher.inactivity_warned->lock());
  h.append_lines({filler(2)});
  ASSERT_TRUE(testing::wait_for([&] { return h.position() == fs::file_size(h.log_path); }));
  EXPECT_EQ(h.events("log-activity-resumed").size(), 1u);

  // The next silence is reported again, once it has lasted five minutes. (A late
  // notice of the last write may still move the last activity, so tick until then.)
  for (int ticks = 0; ticks < 40 && h.events("log-inactivity-warning").size() < 2; ++ticks)
    tick();
  EXPECT_EQ(h.events("log-inactivity-warning").size(), 2u);
  EXPECT_GE(h.clock.steady() - *h.watcher.last_activity->lock(), 300s);
  EXPECT_LT(h.clock.steady() - *h.watcher.last_activity->lock(), 315s);
}

TEST_F(InactivityCheckTest, ExactlyThreeHundredSecondsCount) {
  start_after(285s);
  tick();
  EXPECT_EQ(h.events("log-inactivity-warning").size(), 1u);
}

TEST_F(InactivityCheckTest, WithoutTheGameNothingIsReportedAndTheCheckKeepsTrying) {
  h.set_running_processes({"wineserver", "WowClassic", "Wow-64"});  // not names the check knows
  start_after(600s);
  tick(4);
  EXPECT_THAT(h.events("log-inactivity-warning"), IsEmpty());
  EXPECT_THAT(warnings(), IsEmpty());
  h.set_running_processes({"WOW.EXE"});
  tick();
  EXPECT_EQ(h.events("log-inactivity-warning").size(), 1u);
}

TEST_F(InactivityCheckTest, AStartResetsNeitherTheSilenceNorAPendingWarning) {
  start_after(300s);
  EXPECT_EQ(h.events("log-inactivity-warning").size(), 1u);
  ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  ASSERT_TRUE(testing::wait_for([&] { return h.clock.sleeper_count() == 1; }));
  tick(4);
  EXPECT_EQ(h.events("log-inactivity-warning").size(), 1u);
  EXPECT_TRUE(*h.watcher.inactivity_warned->lock());
}

TEST_F(InactivityCheckTest, TheCheckEndsWithTheStop) {
  start_after(0s);
  stop_log_watcher(h.watcher);
  ASSERT_TRUE(testing::wait_for([&] { return h.clock.sleeper_count() == 0; }));
  h.clock.advance(600s);
  EXPECT_THAT(h.events("log-inactivity-warning"), IsEmpty());
}

}  // namespace
}  // namespace quillmar::watcher
