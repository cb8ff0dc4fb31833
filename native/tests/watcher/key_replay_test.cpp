#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "testing/watcher_harness.h"
#include "watcher/session_tasks.h"

// The real log that holds keys between raids and dungeons, replayed through the intake:
// each key begins and ends where the file says, and the log handed to its upload is
// exactly the file's lines from its start to its end.
namespace quillmar::watcher {
namespace {

using testing::WatcherHarness;

std::filesystem::path combat_logs() {
  const char* root = std::getenv("QUILLMAR_TESTDATA");
  return std::filesystem::path(root ? root : "../shared/testdata") / "combat-logs";
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto feed = text.find('\n');
    auto line = text.substr(0, feed);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.emplace_back(line);
    if (feed == std::string_view::npos)
      break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::vector<std::string> split_at_commas(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    const auto comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos)
      return parts;
    text.remove_prefix(comma + 1);
  }
}

struct Key {
  std::string dungeon;
  int level = 0;
  bool timed = false;
  std::vector<std::string> lines;  // from its start line to its end line
};

// The keys as the file's text shows them, read without the watcher's parser: a start
// line, then the first end line that reports the key timed (field 1 is "1") or depleted
// (a total time other than "0" in field 3).
std::vector<Key> keys_in(const std::vector<std::string>& lines) {
  std::vector<Key> keys;
  constexpr std::size_t kNone = std::string::npos;
  std::size_t open = kNone;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("  CHALLENGE_MODE_START,") != std::string::npos) {
      open = i;
      continue;
    }
    const auto end_at = line.find("  CHALLENGE_MODE_END,");
    if (open == kNone || end_at == std::string::npos)
      continue;
    const auto fields = split_at_commas(line.substr(end_at + 21));
    const bool timed = fields.at(1) == "1";
    if (!timed && fields.at(3) == "0")
      continue;
    const std::string& start = lines[open];
    const auto quote = start.find('"');
    const auto closing = start.find('"', quote + 1);
    const auto after = split_at_commas(start.substr(closing + 1));
    keys.push_back(
        Key{start.substr(quote + 1, closing - quote - 1), std::stoi(after.at(3)), timed,
            std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(open),
                                     lines.begin() + static_cast<std::ptrdiff_t>(i) + 1)});
    open = kNone;
  }
  return keys;
}

TEST(KeyReplayTest, EachKeyOfTheRealLogBeginsAndEndsAsTheFileSays) {
  const auto text =
      support::read_file(combat_logs() / "retail-7.3.5-key-events-raids-and-keys.txt");
  ASSERT_TRUE(text) << "set QUILLMAR_TESTDATA: " << text.error().message();
  const auto expected = keys_in(lines_of(*text));
  ASSERT_EQ(expected.size(), 9u);  // as the sample's notes count them

  WatcherHarness h;
  h.append(*text);
  ASSERT_TRUE(h.process());

  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  const auto uploads = h.tasks->args_of<MplusLogUpload>("upload_mplus_log_task");
  ASSERT_EQ(uploads.size(), expected.size());
  std::vector<std::string> key_events;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].dungeon + " +" + std::to_string(expected[i].level));
    const MplusLogUpload& upload = uploads[i];
    EXPECT_EQ(upload.dungeon_name, expected[i].dungeon);
    EXPECT_EQ(upload.key_level, expected[i].level);
    EXPECT_EQ(upload.timed, expected[i].timed);
    EXPECT_THAT(upload.header_lines, ::testing::IsEmpty());
    ASSERT_TRUE(upload.buffer_file);
    const auto buffered = support::read_file(*upload.buffer_file);
    ASSERT_TRUE(buffered);
    EXPECT_TRUE(lines_of(*buffered) == expected[i].lines);
    EXPECT_EQ(upload.line_count, expected[i].lines.size());
    key_events.push_back("challenge_mode_started " + expected[i].dungeon);
    key_events.push_back("challenge_mode_ended " + expected[i].dungeon);
  }

  std::vector<std::string> got_events;
  for (const auto& event : h.events("quillmar-event")) {
    const auto type = event["type"].get<std::string>();
    if (type.starts_with("challenge_mode_"))
      got_events.push_back(type + " " + event["dungeonName"].get<std::string>());
  }
  EXPECT_EQ(got_events, key_events);

  std::size_t starts = 0;
  for (const auto& name : h.tasks->names()) {
    if (name.starts_with("start_mplus_live_session") ||
        name == "start_next_mplus_live_session_task")
      ++starts;
    EXPECT_NE(name, "complete_previous_session_task");
  }
  EXPECT_EQ(starts, expected.size());
}

}  // namespace
}  // namespace quillmar::watcher
