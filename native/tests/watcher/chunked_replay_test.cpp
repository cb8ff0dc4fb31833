#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "testing/gunzip.h"
#include "testing/watcher_harness.h"
#include "watcher/fixture_lines.h"

// The real logs replayed through a file that grows in chunks of random size give
// exactly what one read of the whole file gives: the same events and entries, the same
// spawned work, the same buffered bytes, the same state and position.
namespace quillmar::watcher {
namespace {

using testing::WatcherHarness;
namespace f = fixture;

std::filesystem::path combat_logs() {
  const char* root = std::getenv("QUILLMAR_TESTDATA");
  return std::filesystem::path(root ? root : "../shared/testdata") / "combat-logs";
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// What a replay left behind, in a form two replays can be compared by.
struct Outcome {
  std::vector<std::string> events;  // every event name and payload, in order
  std::vector<std::string> tasks;   // every spawn with the arguments that carry data
  std::vector<std::string> raid_buffer;
  std::vector<std::string> encounter_buffer;
  std::vector<std::string> mplus_buffer;
  std::string state;
  std::uint64_t position = 0;
  WorldMarkers markers;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string describe(const testing::RecordedTask& task) {
  std::string out = task.name;
  std::visit(
      [&](const auto& args) {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, RaidLiveSessionStart>) {
          out += " " + args.instance_type + " " + args.zone_name + " " +
                 std::to_string(args.zone_id) + " #" + std::to_string(args.serial);
        } else if constexpr (std::is_same_v<T, MplusLiveSessionStart>) {
          out += " " + args.dungeon_name + " " + std::to_string(args.zone_id) + " #" +
                 std::to_string(args.serial);
        } else if constexpr (std::is_same_v<T, LiveSessionCompletion>) {
          out += " " + args.session_id.value_or("(none)");
        } else if constexpr (std::is_same_v<T, MplusLogUpload>) {
          out += " " + args.dungeon_name + " +" + std::to_string(args.key_level) + " " +
                 (args.timed ? "timed " : "depleted ") + std::to_string(args.line_count) + " #" +
                 std::to_string(args.serial);
          if (args.buffer_file)
            out += "\n" + support::read_file(*args.buffer_file).value();
        } else if constexpr (std::is_same_v<T, EncounterUpload>) {
          out += " " + args.session_id + " " + args.encounter_name + " " +
                 std::to_string(args.encounter_idx);
          for (const auto& line : args.lines)
            out += "\n" + line;
        } else if constexpr (std::is_same_v<T, GracePeriodTimer>) {
          out += " " + args.zone_name + " " + std::to_string(args.grace_period_ms) + " #" +
                 std::to_string(args.serial);
        } else if constexpr (std::is_same_v<T, FinalRaidLog>) {
          out += " " + args.label + " " + args.zone_name + " " + std::to_string(args.line_count) +
                 " " + std::to_string(args.encounter_count) + " #" + std::to_string(args.serial);
          out += "\n" + testing::final_log_text(args);
        } else {
          out += " (unexpected)";
        }
      },
      task.args);
  return out;
}

Outcome outcome_of(const WatcherHarness& h) {
  Outcome o;
  for (const auto& event : h.shell->events())
    o.events.push_back(event.event + " " + event.payload);
  for (const auto& task : h.tasks->tasks())
    o.tasks.push_back(describe(task));
  o.raid_buffer = h.buffer_lines(h.watcher.raid_buffer);
  o.encounter_buffer = h.buffer_lines(h.watcher.encounter_buffer);
  o.mplus_buffer = h.buffer_lines(h.watcher.mplus_buffer);
  o.state = diagnostic_text(h.state());
  o.position = h.position();
  o.markers = h.watcher.world_markers->snapshot();
  return o;
}

// A watcher with live analysis on and the file's first lines read, in a raid when the
// prefix enters one, whose live session is then known.
void prepare(WatcherHarness& h, const std::string& prefix) {
  h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = true; });
  h.set_header_lines({f::header()});
  h.append(prefix);
  ASSERT_TRUE(h.process());
  h.set_session_id("live-1");
}

struct Replay {
  const char* file;
  bool in_raid;  // begins with a raid's zone line, so that lines are buffered
  bool crlf;     // line ends as the game writes them, rather than as the sample has them
  // At least this many lines: those of the raid buffer at the end and of the session
  // logs handed to their uploads.
  std::size_t buffered;
};

class ChunkedReplayTest : public ::testing::TestWithParam<Replay> {};

TEST_P(ChunkedReplayTest, GivesWhatOneReadOfTheWholeFileGives) {
  const Replay replay = GetParam();
  auto text = support::read_file(combat_logs() / replay.file);
  ASSERT_TRUE(text) << "set QUILLMAR_TESTDATA: " << text.error().message();
  const std::string body = replay.crlf ? crlf(*text) : *text;
  const std::string prefix =
      f::header() + "\r\n" + (replay.in_raid ? f::raid_zone() + "\r\n" : std::string());

  WatcherHarness whole;
  prepare(whole, prefix);
  whole.append(body);
  ASSERT_TRUE(whole.process());
  const Outcome expected = outcome_of(whole);
  EXPECT_EQ(expected.position, prefix.size() + body.size());
  std::size_t handed = 0;
  for (const auto& upload : whole.tasks->args_of<MplusLogUpload>("upload_mplus_log_task"))
    handed += upload.line_count;
  for (const auto& log : whole.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task"))
    handed += log.line_count;
  EXPECT_GE(expected.raid_buffer.size() + handed, replay.buffered)
      << expected.raid_buffer.size() << " + " << handed;

  std::mt19937 random(20250422);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WatcherHarness chunked;
    prepare(chunked, prefix);
    const std::size_t largest[] = {64, 4096, 65536};
    std::uniform_int_distribution<std::size_t> size(1, largest[round]);
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t n = std::min(size(random), body.size() - at);
      chunked.append(std::string_view(body).substr(at, n));
      at += n;
      ASSERT_TRUE(chunked.process());
    }
    const Outcome got = outcome_of(chunked);
    EXPECT_EQ(got.events, expected.events);
    EXPECT_EQ(got.tasks, expected.tasks);
    EXPECT_TRUE(got.raid_buffer == expected.raid_buffer);
    EXPECT_TRUE(got.encounter_buffer == expected.encounter_buffer);
    EXPECT_TRUE(got.mplus_buffer == expected.mplus_buffer);
    EXPECT_EQ(got.state, expected.state);
    EXPECT_EQ(got.position, expected.position);
    EXPECT_EQ(got.markers, expected.markers);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealLogs, ChunkedReplayTest,
    // The older retail file's keys take over the raids and dungeons its bosses begin (their
    // lines are dropped), so its keys' logs are what is handed on; the
    // newer one goes straight to the open world (the raid of the prefix is paused, and
    // its lines are dropped); the arena stays inside the raid of the prefix.
    ::testing::Values(Replay{"retail-7.3.5-key-events-raids-and-keys.txt", false, false, 2380},
                      Replay{"retail-7.3.5-key-events-raids-and-keys.txt", true, true, 2380},
                      Replay{"retail-9.0.2-whole-zone-changes.txt", false, true, 0},
                      Replay{"retail-9.0.2-whole-zone-changes.txt", true, false, 2},
                      Replay{"classic-2.5.1-whole-arena.txt", false, false, 0},
                      Replay{"classic-2.5.1-whole-arena.txt", true, true, 1200}),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('-', name.find('-') + 1));
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
          c = '_';
      }
      return name + (info.param.in_raid ? "_in_raid" : "_as_is") +
             (info.param.crlf ? "_crlf" : "_lf");
    });

}  // namespace
}  // namespace quillmar::watcher
