#include "watcher/log_intake.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/line_file.h"
#include "support/logging.h"
#include "testing/log_capture.h"
#include "testing/watcher_harness.h"
#include "watcher/advanced_logging.h"
#include "watcher/fixture_lines.h"

namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WatcherHarness;
namespace f = fixture;

constexpr auto kTarget = "quillmar_lib::log_watcher";

// A harness inside a raid: the header and the zone line have been read.
class IntakeTest : public ::testing::Test {
 protected:
  IntakeTest() {
    h.append_lines({f::header(), f::raid_zone()});
    EXPECT_TRUE(h.process());
    EXPECT_TRUE(std::holds_alternative<Raid>(h.state()));
  }

  // The raid buffer's lines after the zone line.
  std::vector<std::string> buffered() const {
    auto lines = h.buffer_lines(h.watcher.raid_buffer);
    lines.erase(lines.begin());
    return lines;
  }

  WatcherHarness h;
};

TEST_F(IntakeTest, ThePositionCountsTheBytesOfEveryLineAsWritten) {
  const auto start = h.position();
  EXPECT_EQ(start, f::header().size() + f::raid_zone().size() + 4);
  // 28, 38 and 48 bytes, each with CR LF: 120 bytes.
  const std::string a = WatcherHarness::line("A,");
  const std::string b = WatcherHarness::line("B,1234567890");
  const std::string c = WatcherHarness::line("C,12345678901234567890");
  ASSERT_EQ(a.size() + b.size() + c.size(), 28u + 38u + 48u);
  h.append_lines({a, b, c});
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), start + 120);
  EXPECT_THAT(buffered(), ElementsAre(a, b, c));

  // A line feed alone counts one byte, and a carriage return inside a line is part of it.
  const std::string d = WatcherHarness::line("D,x\ry");
  h.append(d + "\n");
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), start + 120 + d.size() + 1);
  EXPECT_EQ(buffered().back(), d);

  // Nothing new: the same position.
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), start + 120 + d.size() + 1);
}

TEST_F(IntakeTest, AHalfWrittenLineWaitsAndIsHandledOnceWhole) {
  const auto start = h.position();
  const std::string line = f::damage(1);
  // Cut before the end, then between the carriage return and the line feed.
  h.append(line.substr(0, 30));
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), start);
  EXPECT_THAT(buffered(), IsEmpty());
  h.append(line.substr(30) + "\r");
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), start);
  EXPECT_THAT(buffered(), IsEmpty());
  h.append("\n");
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), start + line.size() + 2);
  EXPECT_THAT(buffered(), ElementsAre(line));
}

TEST_F(IntakeTest, AnInvalidUtf8LineIsSkippedWithItsBytesCounted) {
  const auto start = h.position();
  const std::string bad = WatcherHarness::line("SPELL_DAMAGE,\"Ky\xE4\"");
  const std::string good = f::damage(2);
  h.append_lines({bad, good});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(buffered(), ElementsAre(good));
  EXPECT_EQ(h.position(), start + bad.size() + good.size() + 4);
}

TEST_F(IntakeTest, LinesLongerThanOneMebibyteAreSkippedWithTheirBytesCounted) {
  testing::LogCapture logs;
  const auto skipped_at = [&](std::uint64_t position) {
    return logs.contains(
        spdlog::level::warn, kTarget,
        "Skipping a line longer than 1048576 bytes at position " + std::to_string(position));
  };
  const auto warnings = [&] {
    return std::ranges::count_if(logs.records(), [](const testing::LogRecord& record) {
      return record.level == spdlog::level::warn;
    });
  };
  const auto start = h.position();
  std::string longest = WatcherHarness::line("SPELL_AURA_APPLIED,");
  longest.resize(support::kMaxLineBytes, 'a');
  const std::string longer = longest + "a";
  h.append_lines({longest, longer, f::damage(1)});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(buffered(), ElementsAre(longest, f::damage(1)));
  EXPECT_EQ(h.position(), start + longest.size() + longer.size() + f::damage(1).size() + 6);
  EXPECT_TRUE(skipped_at(start + longest.size() + 2));
  EXPECT_EQ(warnings(), 1);

  // A region without line ends as it grows, first written, then a hole (as `truncate
  // -s +N` leaves): skipped as far as it goes, and never read again from its start.
  const auto region = h.position();
  h.append(std::string(3 * support::kMaxLineBytes, 'x'));
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), std::filesystem::file_size(h.log_path));
  std::filesystem::resize_file(h.log_path, h.position() + 64 * support::kMaxLineBytes);
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), std::filesystem::file_size(h.log_path));
  h.append("\r\n" + f::damage(2) + "\r\n");
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), std::filesystem::file_size(h.log_path));
  EXPECT_THAT(buffered(), ElementsAre(longest, f::damage(1), f::damage(2)));
  EXPECT_TRUE(skipped_at(region));
  EXPECT_EQ(warnings(), 2);
}

TEST_F(IntakeTest, LinesThatAreNotEventLinesOnlyMoveThePosition) {
  const auto start = h.position();
  const std::vector<std::string> others = {
      "  4/22 20:15:32  X,1  ",                        // 19 bytes once trimmed
      "A 4/22/2025 20:15:32.123  SPELL_DAMAGE,1,2,3",  // a letter first
      "4/22/2025 20:15:32.123 SPELL_DAMAGE,1,2,3",     // no two blanks
      "",
  };
  h.append_lines(others);
  ASSERT_TRUE(h.process());
  EXPECT_THAT(buffered(), IsEmpty());
  std::uint64_t bytes = 0;
  for (const auto& line : others)
    bytes += line.size() + 2;
  EXPECT_EQ(h.position(), start + bytes);
}

TEST_F(IntakeTest, ATruncatedFileIsReadFromItsStart) {
  testing::LogCapture logs;
  *h.watcher.byte_position->lock() = 5000;
  std::filesystem::resize_file(h.log_path, 0);
  h.append_lines({f::damage(3)});
  const auto size = std::filesystem::file_size(h.log_path);
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "File was truncated (size " + std::to_string(size) +
                                " < position 5000), resetting to start"));
  EXPECT_EQ(h.position(), size);
  EXPECT_THAT(buffered(), ElementsAre(f::damage(3)));

  // A file exactly as long as the position is not truncated.
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), size);
  EXPECT_FALSE(logs.any_contains("truncated (size " + std::to_string(size) + " < position " +
                                 std::to_string(size)));
}

TEST_F(IntakeTest, FailuresKeepThePosition) {
  const auto start = h.position();
  const auto missing = h.sandbox / "missing.txt";
  auto result = process_new_lines(missing, h.watcher.intake_handles());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  // A folder is not read.
  *h.watcher.current_path->lock() = h.sandbox.path();
  result = process_new_lines(h.sandbox.path(), h.watcher.intake_handles());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            support::log_quoted(h.sandbox.path().string()) + " is not a regular file");
  EXPECT_EQ(h.position(), start);
}

TEST_F(IntakeTest, APositionIsNotStoredForAFileThatIsNoLongerCurrent) {
  const auto start = h.position();
  h.append_lines({f::damage(4)});
  // A switch made another file current while this call read the old one.
  *h.watcher.current_path->lock() = h.sandbox / "WoWCombatLog-new.txt";
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), start);
}

TEST_F(IntakeTest, AFileThatIsNoLongerCurrentIsNotRead) {
  h.append_lines({f::damage(4), f::dungeon_zone()});
  // A switch during a session made another file current and set the position to its
  // start before this call read the old one: the old file is not read from there.
  *h.watcher.current_path->lock() = h.sandbox / "WoWCombatLog-new.txt";
  *h.watcher.byte_position->lock() = 0;
  const auto events = h.session_event_types();
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.position(), 0u);
  EXPECT_THAT(buffered(), IsEmpty());
  EXPECT_EQ(h.session_event_types(), events);
}

TEST_F(IntakeTest, CombatantInfoSetsTheFlagOnce) {
  testing::LogCapture logs;
  *h.watcher.advanced_logging->lock() = false;
  const auto before = h.activity().size();
  h.append_lines({f::combatant_info(), f::combatant_info()});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(*h.watcher.advanced_logging->lock());
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Advanced logging detected"));
  const auto entries = h.activity();
  EXPECT_THAT(std::vector(entries.begin() + static_cast<std::ptrdiff_t>(before), entries.end()),
              ElementsAre("success: Advanced combat logging enabled"));
  // Both lines were still routed into the raid.
  EXPECT_THAT(buffered(), ElementsAre(f::combatant_info(), f::combatant_info()));
}

TEST_F(IntakeTest, WorldMarkersArePlacedReplacedRemovedAndEmptied) {
  const auto markers = [&] { return h.watcher.world_markers->snapshot(); };
  h.append_lines({f::marker_placed(3), f::marker_placed(5), f::marker_removed(7)});
  ASSERT_TRUE(h.process());
  EXPECT_EQ(markers(), (WorldMarkers{{3, f::marker_placed(3)}, {5, f::marker_placed(5)}}));

  const std::string again = WatcherHarness::line("WORLD_MARKER_PLACED,2657,3,1.0,2.0");
  const std::string unreadable = WatcherHarness::line("WORLD_MARKER_REMOVED,x");
  h.append_lines({again, f::marker_removed(5), unreadable});
  ASSERT_TRUE(h.process());
  EXPECT_EQ(markers(), (WorldMarkers{{3, again}}));

  // A zone change inside the raid keeps them; one handled while idle empties them.
  h.append_lines({f::zone(2657, "Nerub-ar Palace", 16)});
  ASSERT_TRUE(h.process());
  EXPECT_EQ(markers().size(), 1u);
  h.set_state(Idle{});
  h.append_lines({f::open_world()});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(markers(), IsEmpty());
}

TEST(AdvancedLoggingHeaderTest, TheFirstFiftyLinesAreRead) {
  testing::Sandbox box;
  int files = 0;
  const auto file_with = [&](int line_number, const std::string& text) {
    std::string content;
    for (int i = 1; i < line_number; ++i)
      content += WatcherHarness::line("SPELL_CAST_SUCCESS,1") + "\r\n";
    content += text + "\r\n";
    return box.write("log" + std::to_string(++files) + ".txt", content);
  };
  EXPECT_TRUE(has_advanced_logging_header(file_with(50, f::combatant_info())));
  EXPECT_FALSE(has_advanced_logging_header(file_with(51, f::combatant_info())));
  EXPECT_TRUE(has_advanced_logging_header(file_with(1, f::header(true))));
  EXPECT_FALSE(has_advanced_logging_header(file_with(1, f::header(false))));
  // An invalid line is skipped but counted.
  EXPECT_FALSE(has_advanced_logging_header(file_with(3, f::combatant_info() + "\xFF")));
  EXPECT_FALSE(has_advanced_logging_header(box / "missing.txt"));
}

}  // namespace
}  // namespace quillmar::watcher
