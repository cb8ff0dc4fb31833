/*
 * Tests LogTextReader, which streams a fixed header followed by the valid lines of a log file
 * through caller-sized read calls, along with count_log_lines and the underlying LineFileReader.
 * Lines that are invalid UTF-8 or exceed kMaxLineBytes are left out of the text, a missing file
 * yields the header alone, and a file that cannot be read fails.
 */
#include "support/log_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace quillmar::support {
namespace {

const std::vector<std::string> kHeader = {"COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1"};

// Everything the reader gives, read through spans of `step` bytes.
std::string read_all(LogTextReader& reader, std::size_t step) {
  std::string out;
  std::string buffer(step, '\0');
  for (;;) {
    auto got = reader.read(std::span<char>(buffer.data(), step));
    EXPECT_TRUE(got);
    if (!got || *got == 0)
      return out;
    out.append(buffer, 0, *got);
  }
}

class LogTextTest : public ::testing::Test {
 protected:
  testing::Sandbox box;
  // One line of invalid UTF-8, one empty line, a last line without its line feed.
  std::filesystem::path file = box.write("buffer.log", "first\nbad \xC3\x28 line\n\nfourth\nlast");
};

TEST_F(LogTextTest, JoinsHeaderAndValidLines) {
  // kAfterEach ends every line, the last included, with a line feed; kBetween only separates them.
  // Steps of 1 and 3 bytes make lines split across reads.
  const struct {
    LineEnds ends;
    std::string text;
  } cases[] = {
      {LineEnds::kAfterEach, kHeader[0] + "\nfirst\n\nfourth\nlast\n"},
      {LineEnds::kBetween, kHeader[0] + "\nfirst\n\nfourth\nlast"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1u, 3u, 4096u}) {
      auto reader = LogTextReader::open(kHeader, file, c.ends);
      ASSERT_TRUE(reader);
      EXPECT_EQ(read_all(*reader, step), c.text) << "step " << step;
      EXPECT_EQ(reader->line_count(), 5u);
    }
  }
  EXPECT_EQ(count_log_lines(kHeader, file), 5u);
}

TEST_F(LogTextTest, NoFileGivesTheHeaderAlone) {
  // Neither an absent path nor a path to a file that does not exist is an error; both give the
  // header, counted as 2 lines.
  for (const std::optional<std::filesystem::path>& missing :
       {std::optional<std::filesystem::path>(), std::optional(box / "gone.log")}) {
    auto reader = LogTextReader::open({"a", "b"}, missing, LineEnds::kBetween);
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_all(*reader, 64), "a\nb");
    EXPECT_EQ(count_log_lines({"a", "b"}, missing), 2u);
  }
  // With no header either, the first read already returns 0.
  auto empty = LogTextReader::open({}, std::nullopt, LineEnds::kAfterEach);
  ASSERT_TRUE(empty);
  EXPECT_EQ(read_all(*empty, 64), "");
}

TEST_F(LogTextTest, LinesLongerThanTheLimitAreNotKept) {
  // longest is exactly at the limit and kept; longer is one byte over. The kept line comes back
  // with its "\r" and is not overlong, so a trailing carriage return is not counted against the
  // limit.
  const std::string longest(kMaxLineBytes, 'a');
  const std::string longer(kMaxLineBytes + 1, 'b');
  // The longest line kept, with CR LF; longer ones inside the file and at its end.
  const auto path = box.write("long.log", longest + "\r\n" + longer + "\nok\n" + longer);
  auto reader = LineFileReader::open(path);
  ASSERT_TRUE(reader);
  const struct {
    std::string line;
    bool overlong;
  } expected[] = {{longest + "\r", false}, {"", true}, {"ok", false}, {"", true}};
  for (const auto& e : expected) {
    // next() reports errors in its outer layer and end of file as an empty inner optional; an
    // overlong line comes back empty with overlong() set, whether it ends in a line feed or at end
    // of file.
    const auto line = reader->next();
    ASSERT_TRUE(line && *line);
    EXPECT_TRUE(**line == e.line);
    EXPECT_EQ(reader->overlong(), e.overlong);
  }
  const auto end = reader->next();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
  // After the end, consumed() has counted every byte, the skipped ones included.
  EXPECT_EQ(reader->consumed(), std::filesystem::file_size(path));

  // A buffered log leaves them out.
  auto text = LogTextReader::open(kHeader, path, LineEnds::kAfterEach);
  ASSERT_TRUE(text);
  // The buffered text leaves out both overlong lines and keeps the carriage return, giving 3 lines
  // with the header.
  EXPECT_TRUE(read_all(*text, 4096) == kHeader[0] + "\n" + longest + "\r\nok\n");
  EXPECT_EQ(count_log_lines(kHeader, path), 3u);
}

TEST_F(LogTextTest, AFileThatCannotBeReadFails) {
  // A regular file that opens but does not read: the process's memory at address 0.
  const std::filesystem::path unreadable = "/proc/self/mem";
  // Opening succeeds; the failure surfaces on the first read, and count_log_lines, which reads the
  // file, fails too.
  auto reader = LogTextReader::open(kHeader, unreadable, LineEnds::kBetween);
  ASSERT_TRUE(reader);
  std::string buffer(4096, '\0');
  auto first = reader->read(std::span<char>(buffer.data(), buffer.size()));
  EXPECT_FALSE(first);
  EXPECT_FALSE(count_log_lines(kHeader, unreadable));

  // A folder is not read at all.
  std::filesystem::create_directory(box / "folder");
  // A directory is refused at open, with the quoted path in the message.
  const auto folder = LogTextReader::open(kHeader, box / "folder", LineEnds::kBetween);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "\"" + (box / "folder").string() + "\" is not a regular file");
  EXPECT_FALSE(count_log_lines(kHeader, box / "folder"));
}

}  // namespace
}  // namespace quillmar::support
