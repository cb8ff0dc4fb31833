/*
 * Tests analyze_log_file, which reads a combat log and reports its name, byte size, a line count,
 * the first and last timestamps and whether advanced logging is on. It also tests the
 * analyze_log_file and detect_log_files commands and order_newest_first. The cases show the rules:
 * only a window at the start of the file is examined, blank and white-space-only lines are not
 * counted, and a timestamp is a line's first word after leading white space. Advanced logging is
 * on only when COMBATANT_INFO appears inside the window. Invalid UTF-8 or an overlong line inside
 * the window fails the whole analysis with the reader's message.
 */
#include "upload/log_analysis.h"

#include <gtest/gtest.h>

#include "upload/upload_fixture.h"

namespace quillmar::upload {
namespace {

using support::json::Json;

// Each line's first word is "d" plus its index, so the expected timestamps name the lines. For
// example, numbered_lines(2, 5) gives lines starting with d5 and d6.
std::string numbered_lines(int count, int from = 0) {
  std::string text;
  for (int i = from; i < from + count; ++i)
    text += "d" + std::to_string(i) + " 20:00:00.000  SPELL_DAMAGE,x\n";
  return text;
}

TEST(AnalyzeLogFileTest, ExaminesTheFirstLinesOnly) {
  testing::Sandbox box;
  struct Case {
    const char* name;
    std::string content;
    std::uint64_t lines;
    std::optional<std::string> first;
    std::optional<std::string> last;
    bool advanced;
  };
  const std::string blanks_then_one = std::string(1002, '\n') + "late line\n";
  const Case cases[] = {
      {"empty", "", 0, std::nullopt, std::nullopt, false},
      {"5000 lines", numbered_lines(5000), 1002, "d0", "d1001", false},
      {"lines 0 to 1001 blank", blanks_then_one + numbered_lines(5), 1, "late", "late", false},
      {"COMBATANT_INFO on line 2000",
       numbered_lines(2000) + "d2000 20:00:00.000  COMBATANT_INFO,x\n", 1002, "d0", "d1001", false},
      {"COMBATANT_INFO early", "d0 1  COMBAT_LOG_VERSION\nd1 2  COMBATANT_INFO,Player-1\n", 2, "d0",
       "d1", true},
      {"blank and white-space lines", "\n \t \n\xC2\xA0\xE3\x80\x80\na b\n\r\n", 1, "a", "a",
       false},
      {"CRLF line endings", "4/2 20:00  X\r\n\r\n4/3 21:00  Y\r\n", 2, "4/2", "4/3", false},
      {"no final line feed", "a 1\nb 2", 2, "a", "b", false},
      {"leading white space", "  \tword rest\n", 1, "word", "word", false},
      {"unicode white space ends the word", "4/2\xE2\x80\x83rest\n", 1, "4/2", "4/2", false},
      {"invalid UTF-8 after the limit", numbered_lines(1500) + "\xFF\xFE broken\n", 1002, "d0",
       "d1001", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = box.write("WoWCombatLog.txt", c.content);
    const auto analysis = analyze_log_file(path.string());
    ASSERT_TRUE(analysis) << analysis.error().message();
    EXPECT_EQ(analysis->file_name, "WoWCombatLog.txt");
    // file_size is the whole file's byte count, even when most of its lines lie past the window.
    EXPECT_EQ(analysis->file_size, c.content.size());
    EXPECT_EQ(analysis->line_count, c.lines);
    EXPECT_EQ(analysis->first_timestamp, c.first);
    EXPECT_EQ(analysis->last_timestamp, c.last);
    EXPECT_EQ(analysis->has_advanced_logging, c.advanced);
  }
}

TEST(AnalyzeLogFileTest, FailuresAnswerTheReadersText) {
  testing::Sandbox box;
  const std::string long_line(kMaxAnalyzedLineBytes + 1, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"a 1\nb 2\n\xC3\x28 bad\n", "stream did not contain valid UTF-8"},
      {"a 1\n\n\xED\xA0\x80 surrogate\n", "stream did not contain valid UTF-8"},
      {"a 1\n" + long_line, "line 1 is longer than 1048576 bytes"},
      {long_line + "\n", "line 0 is longer than 1048576 bytes"},
  };
  for (const auto& [content, error] : cases) {
    const auto path = box.write("bad.txt", content);
    const auto analysis = analyze_log_file(path.string());
    ASSERT_FALSE(analysis) << error;
    EXPECT_EQ(analysis.error().message(), error);
  }
  // A line of exactly the limit, with its carriage return, is still read.
  const auto fits = box.write("fits.txt", std::string(kMaxAnalyzedLineBytes, 'y') + "\r\nz 1\n");
  // The carriage return is not counted toward the length limit, so the line fits, and both it and
  // "z 1" are counted.
  EXPECT_EQ(analyze_log_file(fits.string())->line_count, 2u);

  const auto missing = analyze_log_file((box / "missing.txt").string());
  ASSERT_FALSE(missing);
  // The OS error text and its number are passed through unchanged.
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  const auto folder = analyze_log_file(box.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
}

using AnalysisCommandTest = UploadTest;

// file_size 36 is the byte length of the one line with its line feed. Its first word "4/12" is
// both the first and the last timestamp.
TEST_F(AnalysisCommandTest, AnalyzeAnswersTheObjectInItsKeyOrder) {
  const auto path = box.write("WoWCombatLog-0412.txt", "4/12 20:00:00.000  COMBATANT_INFO,x\n");
  const auto reply = call("analyze_log_file", {{"filePath", path.string()}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(support::json::write(reply.value),
            R"({"file_name":"WoWCombatLog-0412.txt","file_size":36,"line_count":1,)"
            R"("first_timestamp":"4/12","last_timestamp":"4/12","has_advanced_logging":true})");
  const auto empty = call("analyze_log_file", {{"filePath", box.write("e.txt", "").string()}});
  // An empty file answers null timestamps, not empty strings.
  EXPECT_EQ(empty.value["first_timestamp"], nullptr);
  const auto failed = call("analyze_log_file", {{"filePath", (box / "none.txt").string()}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "No such file or directory (os error 2)");
}

// Only files directly in the folder whose names start with "WoWCombatLog", with that exact letter
// case, and end in ".txt" are listed, newest modification time first. A missing folder answers an
// empty array, not an error.
TEST_F(AnalysisCommandTest, DetectListsCombatLogsNewestFirst) {
  const auto logs_dir = box / "Logs";
  // Writes a file and sets its modification time back by the given minutes, so the ordering can be
  // checked.
  const auto at = [&](const std::string& name, int minutes_ago) {
    const auto path = box.write("Logs/" + name, "x\n");
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
    return path.string();
  };
  const auto base = at("WoWCombatLog.txt", 300);
  const auto older = at("WoWCombatLog-071524_200000.txt", 200);
  const auto newest = at("WoWCombatLog-071624_210000.txt", 10);
  at("wowcombatlog-1.txt", 5);          // letter case differs
  at("WoWCombatLog.txt.bak", 5);        // does not end with .txt
  at("CombatLog-WoWCombatLog.txt", 5);  // does not begin with it
  std::filesystem::create_directories(logs_dir / "nested");
  at("nested/WoWCombatLog-2.txt", 1);  // not directly in the folder
  const auto reply = call("detect_log_files", {{"wowPath", logs_dir.string()}});
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, support::json::Ordered({newest, older, base}));

  EXPECT_EQ(call("detect_log_files", {{"wowPath", (box / "none").string()}}).value,
            support::json::Ordered::array());
}

// Entries without a time split the list into runs. Each run is sorted newest first on its own,
// stably, while the untimed entries keep their positions. For example, a1, b2, x, c3, d4 becomes
// b, a, x, d, c, not d, c, x, b, a.
TEST(DetectLogFilesTest, OrderIsNewestFirstAndEntriesWithoutATimeHoldTheirPlace) {
  struct Case {
    const char* name;
    // Entries in listing order: a name and its time (none: unreadable).
    std::vector<std::pair<std::string, std::optional<int>>> listed;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"newest first", {{"a", 1}, {"b", 3}, {"c", 2}}, {"b", "c", "a"}},
      {"equal times keep their order",
       {{"a", 5}, {"b", 7}, {"c", 5}, {"d", 7}},
       {"b", "d", "a", "c"}},
      {"an entry without a time stays in place",
       {{"a", 1}, {"b", 2}, {"x", {}}, {"c", 3}, {"d", 4}},
       {"b", "a", "x", "d", "c"}},
      {"entries without a time at the ends and side by side",
       {{"x", {}}, {"a", 1}, {"b", 2}, {"y", {}}, {"z", {}}},
       {"x", "b", "a", "y", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ListedLog> logs;
    for (const auto& [name, seconds] : c.listed) {
      logs.push_back({name, seconds ? std::optional(std::filesystem::file_time_type(
                                          std::chrono::seconds(*seconds)))
                                    : std::nullopt});
    }
    order_newest_first(logs);
    std::vector<std::string> names;
    for (const auto& log : logs)
      names.push_back(log.path.string());
    EXPECT_EQ(names, c.expected);
  }
}

// Many logs of one moment keep the listing's order, with WoWCombatLog.txt first and
// listed once.
TEST(DetectLogFilesTest, EqualTimesKeepTheListingsOrderAndTheBaseLogIsListedOnce) {
  // All 51 files get the same time, so no time decides the order. The expected list follows
  // directory_iterator's own order, with WoWCombatLog.txt moved to the front.
  testing::Sandbox box;
  const auto folder = box / "Logs";
  const auto moment = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 50; ++i) {
    const auto path = box.write("Logs/WoWCombatLog-" + std::to_string(i) + ".txt", "x\n");
    std::filesystem::last_write_time(path, moment);
  }
  std::filesystem::last_write_time(box.write("Logs/WoWCombatLog.txt", "x\n"), moment);
  std::vector<std::string> expected = {(folder / "WoWCombatLog.txt").string()};
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != "WoWCombatLog.txt")
      expected.push_back(entry.path().string());
  }
  EXPECT_EQ(detect_log_files(folder.string()), expected);
}

TEST(DetectLogFilesTest, NamesAreTextAndEntriesWithoutATimeStayListed) {
  testing::Sandbox box;
  const auto folder = box / "Logs";
  // The 0xFF byte is not valid UTF-8. The listed name must show it as U+FFFD, written in UTF-8 as
  // EF BF BD.
  box.write("Logs/WoWCombatLog-\xFF.txt", "x\n");
  // A dangling link has no readable time, but it still matches by name and must be listed.
  std::filesystem::create_symlink(box / "gone", folder / "WoWCombatLog-dangling.txt");
  const auto found = detect_log_files(folder.string());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(
      std::find(found.begin(), found.end(), (folder / "WoWCombatLog-\xEF\xBF\xBD.txt").string()),
      found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), (folder / "WoWCombatLog-dangling.txt").string()),
            found.end());
}

}  // namespace
}  // namespace quillmar::upload
