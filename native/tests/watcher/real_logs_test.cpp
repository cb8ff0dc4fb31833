/*
 * These tests run the parser over real combat-log files found under QUILLMAR_TESTDATA. The
 * parameterized test requires every non-empty line to be an event line with a name and a
 * timestamp. It also requires that, for five key event names, the number of lines that parse
 * equals the number of raw-text occurrences. The last test reads the records of one file and
 * checks the key count, the first key and the kill count.
 */
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock.h"
#include "support/files.h"
#include "watcher/parser.h"
#include "watcher/timestamp.h"

namespace quillmar::watcher {
namespace {

// The relative default resolves against the working directory the tests run in.
std::filesystem::path combat_logs() {
  const char* root = std::getenv("QUILLMAR_TESTDATA");
  return std::filesystem::path(root ? root : "../shared/testdata") / "combat-logs";
}

// Splits on '\n' and strips one trailing '\r', so "a\r\nb\n" gives {"a", "b"}. A final newline
// adds no empty line, but blank lines inside the text do. The views point into text, which must
// outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    auto line = text.substr(0, feed);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos)
      break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// Counted on the raw text, without the parser.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // Each search resumes after the end of the last match, so overlapping matches are not counted.
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

class RealLogTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RealLogTest, EveryEventLineReadsAndKeyEventsAreAllFound) {
  const auto text = support::read_file(combat_logs() / GetParam());
  ASSERT_TRUE(text) << "set QUILLMAR_TESTDATA: " << text.error().message();
  support::ManualClock clock;

  std::size_t event_lines = 0;
  std::size_t non_empty = 0;
  std::map<std::string, std::size_t> parsed;
  for (const auto line : lines_of(*text)) {
    if (!line.empty())
      ++non_empty;
    if (!is_event_line(line))
      continue;
    ++event_lines;
    const auto name = event_name_of(line);
    ASSERT_TRUE(name) << line;
    // The ASSERT stops at the first line whose name or timestamp cannot be read, and prints that
    // line.
    ASSERT_TRUE(parse_log_timestamp(line, clock)) << line;

    if (is_encounter_start(line) && parse_encounter_start(line))
      ++parsed["ENCOUNTER_START"];
    if (is_encounter_end(line) && parse_encounter_end(line))
      ++parsed["ENCOUNTER_END"];
    if (is_challenge_mode_start(line) && parse_challenge_mode_start(line))
      ++parsed["CHALLENGE_MODE_START"];
    // No parser is used for this event: it counts when the event has at least four fields.
    if (*name == "CHALLENGE_MODE_END" && split_fields(*event_params_of(line)).size() >= 4)
      ++parsed["CHALLENGE_MODE_END"];
    if (is_zone_change(line) && parse_zone_change(line))
      ++parsed["ZONE_CHANGE"];
  }

  EXPECT_GT(event_lines, 1000u);
  EXPECT_EQ(event_lines, non_empty);
  for (const char* event : {"ENCOUNTER_START", "ENCOUNTER_END", "CHALLENGE_MODE_START",
                            "CHALLENGE_MODE_END", "ZONE_CHANGE"}) {
    // Two spaces before the name and a comma after it, the form an event takes after its
    // timestamp.
    EXPECT_EQ(parsed[event], occurrences(*text, "  " + std::string(event) + ","))
        << GetParam() << " " << event;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RealLogTest,
                         ::testing::Values("retail-7.3.5-key-events-raids-and-keys.txt",
                                           "retail-9.0.2-whole-zone-changes.txt",
                                           "classic-2.5.1-whole-arena.txt"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and '_', so every other
                           // character in a file name becomes '_'.
                           std::string name = info.param;
                           for (char& c : name) {
                             // The cast keeps isalnum defined for bytes above 127.
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

TEST(RealLogTest, KeyEventsReadTheirRecords) {
  const auto text =
      support::read_file(combat_logs() / "retail-7.3.5-key-events-raids-and-keys.txt");
  ASSERT_TRUE(text);
  std::vector<ChallengeModeStartInfo> keys;
  std::size_t kills = 0;
  for (const auto line : lines_of(*text)) {
    if (is_challenge_mode_start(line))
      keys.push_back(*parse_challenge_mode_start(line));
    if (is_encounter_end(line) && parse_encounter_end(line)->success)
      ++kills;
  }
  ASSERT_EQ(keys.size(), 9u);
  EXPECT_EQ(keys.front(),
            (ChallengeModeStartInfo{
                .dungeon_name = "Black Rook Hold", .zone_id = 1501, .key_level = 10}));
  // 76 of the 112 encounters in the file end with the success flag 1.
  EXPECT_EQ(kills, 76u);
}

}  // namespace
}  // namespace quillmar::watcher
