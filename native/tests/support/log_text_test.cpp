#include "support/log_text.h"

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
  for (const std::optional<std::filesystem::path>& missing :
       {std::optional<std::filesystem::path>(), std::optional(box / "gone.log")}) {
    auto reader = LogTextReader::open({"a", "b"}, missing, LineEnds::kBetween);
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_all(*reader, 64), "a\nb");
    EXPECT_EQ(count_log_lines({"a", "b"}, missing), 2u);
  }
  auto empty = LogTextReader::open({}, std::nullopt, LineEnds::kAfterEach);
  ASSERT_TRUE(empty);
  EXPECT_EQ(read_all(*empty, 64), "");
}

TEST_F(LogTextTest, AFileThatCannotBeReadFails) {
  // A folder opens but does not read.
  std::filesystem::create_directory(box / "folder");
  auto reader = LogTextReader::open(kHeader, box / "folder", LineEnds::kBetween);
  ASSERT_TRUE(reader);
  std::string buffer(4096, '\0');
  auto first = reader->read(std::span<char>(buffer.data(), buffer.size()));
  EXPECT_FALSE(first);
  EXPECT_FALSE(count_log_lines(kHeader, box / "folder"));
}

}  // namespace
}  // namespace quillmar::support
