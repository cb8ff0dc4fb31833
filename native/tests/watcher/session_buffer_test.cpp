/*
 * These tests exercise the session buffer functions in a sandbox folder used as the private temp
 * dir, with a manual clock fixed at kNow. A buffer gets its file from create_session_buffer, named
 * by kind and the second of creation. write_buffer_line appends lines, read_buffer_lines returns
 * the in-memory header lines followed by the file's lines, and cleanup_session_buffer deletes the
 * file. compress_session_buffer and compress_log_file write gzip copies, and
 * take_session_buffer_file renames the file away. Copies and handed-over files are named to the
 * millisecond and never take a name already in use. The failure tests check the lost_write field
 * and the error records.
 */
#include "watcher/session_buffer.h"

#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "testing/full_disk.h"
#include "testing/gunzip.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "watcher/calendar.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kTarget = "quillmar_lib::log_watcher";
// 2025-04-22 20:15:32.123 UTC.
constexpr std::int64_t kNow = 1'745'352'932'123;

// Sorted, so the comparisons do not depend on directory iteration order.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The members initialize in declaration order: temp uses box, and files uses temp and clock.
class SessionBufferTest : public ::testing::Test {
 protected:
  testing::Sandbox box;
  platform::PrivateTempDir temp{box.path()};
  support::ManualClock clock{kNow};
  BufferFiles files{temp, clock};
  SessionBuffer buffer;
};

// Before create_session_buffer there is no writer, so a write is dropped, uncounted and leaves no
// file. The header lines are still returned by read.
TEST_F(SessionBufferTest, WritingWithoutAFileDoesNothing) {
  write_buffer_line(buffer, "lost");
  EXPECT_EQ(buffer.line_count, 0u);
  EXPECT_THAT(files_in(box.path()), IsEmpty());
  buffer.header_lines = {"COMBAT_LOG_VERSION,22"};
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("COMBAT_LOG_VERSION,22"));
}

TEST_F(SessionBufferTest, FileNamesCarryKindAndTime) {
  testing::LogCapture logs;
  const struct {
    BufferKind kind;
    const char* name;
  } cases[] = {
      {BufferKind::kRaid, "quillmar_raid_20250422_201532.log"},
      {BufferKind::kEncounter, "quillmar_encounter_20250422_201532.log"},
      {BufferKind::kMythicPlus, "quillmar_mplus_20250422_201532.log"},
  };
  for (const auto& c : cases) {
    SessionBuffer b;
    create_session_buffer(b, c.kind, files);
    // The name is quillmar_ followed by the kind's word and the creation time to the second.
    ASSERT_EQ(b.temp_path, box / c.name);
    EXPECT_TRUE(fs::exists(*b.temp_path));
    EXPECT_TRUE(b.writer);
    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                              "Created buffer temp file: \"" + (box / c.name).string() + "\""));
  }
}

// A second creation 500 ms later falls in the same second and gets the same name. The file is
// truncated and the count is reset, leaving one file.
TEST_F(SessionBufferTest, CreatingTwiceInOneSecondStartsAfresh) {
  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "old 1");
  write_buffer_line(buffer, "old 2");
  const auto first = buffer.temp_path;
  clock.advance(std::chrono::milliseconds(500));
  create_session_buffer(buffer, BufferKind::kRaid, files);
  EXPECT_EQ(buffer.temp_path, first);
  EXPECT_EQ(buffer.line_count, 0u);
  EXPECT_THAT(read_buffer_lines(buffer), IsEmpty());
  write_buffer_line(buffer, "new");
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("new"));
  EXPECT_THAT(files_in(box.path()), ElementsAre("quillmar_raid_20250422_201532.log"));
}

// Header lines live only in memory and are put in front on read. line_count counts written lines
// only: 4 after four writes while read returns 6.
TEST_F(SessionBufferTest, ReadsHeaderAndLinesWhileTheWriterIsOpen) {
  buffer.header_lines = {"header 1", "header 2"};
  create_session_buffer(buffer, BufferKind::kMythicPlus, files);
  for (const char* line : {"one", "two", "three"})
    write_buffer_line(buffer, line);
  EXPECT_EQ(buffer.line_count, 3u);
  EXPECT_THAT(read_buffer_lines(buffer),
              ElementsAre("header 1", "header 2", "one", "two", "three"));
  // The header is neither written to the file nor counted.
  EXPECT_EQ(box.read(buffer.temp_path->filename().string()), "one\ntwo\nthree\n");
  write_buffer_line(buffer, "four");
  EXPECT_EQ(read_buffer_lines(buffer).size(), 6u);
  EXPECT_EQ(buffer.line_count, 4u);
}

// Cleanup deletes the file and resets the count, path and writer, but keeps the header lines.
// Later writes are dropped, and a second cleanup on the emptied buffer is allowed.
TEST_F(SessionBufferTest, CleanupDeletesTheFileAndKeepsTheHeader) {
  buffer.header_lines = {"header"};
  create_session_buffer(buffer, BufferKind::kEncounter, files);
  write_buffer_line(buffer, "line");
  const auto path = *buffer.temp_path;
  cleanup_session_buffer(buffer);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(buffer.line_count, 0u);
  EXPECT_EQ(buffer.temp_path, std::nullopt);
  EXPECT_FALSE(buffer.writer);
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("header"));
  write_buffer_line(buffer, "after cleanup");
  EXPECT_EQ(buffer.line_count, 0u);
  cleanup_session_buffer(buffer);  // from the empty state too
}

// Rows 7, 5007, 10007 and 15007 carry 70000+i extra bytes. Together with 20000 lines this crosses
// every internal buffer boundary.
TEST_F(SessionBufferTest, CompressedCopyHoldsHeaderAndLinesByteForByte) {
  buffer.header_lines = {"COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1", "second header"};
  create_session_buffer(buffer, BufferKind::kRaid, files);
  std::string expected = "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1\nsecond header\n";
  // Enough lines to cross every internal buffer, with lines longer than them too.
  for (int i = 0; i < 20000; ++i) {
    std::string line =
        "4/22 20:15:32.123  SPELL_DAMAGE,Creature-0-" + std::to_string(i) + ",\"Ky\u00E4\",0x10a48";
    if (i % 5000 == 7)
      line += std::string(70000 + i, 'x');
    write_buffer_line(buffer, line);
    expected += line + "\n";
  }
  // An empty line is still written and counted, giving 20001 lines.
  write_buffer_line(buffer, "");
  expected += "\n";

  const auto copy = compress_session_buffer(buffer, files);
  ASSERT_TRUE(copy);
  // A copy is named to the millisecond, here the whole of kNow, and ends in .gz.
  EXPECT_EQ(*copy, box / "quillmar_upload_20250422_201532123.gz");
  const auto gz = box.read(copy->filename().string());
  // 0x1f 0x8b are the gzip magic bytes.
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  const auto [content, members] = testing::gunzip(gz);
  EXPECT_EQ(members, 1);
  EXPECT_TRUE(content == expected) << "decompressed copy differs";
  EXPECT_LT(gz.size(), expected.size() / 4);

  // The buffer goes on recording.
  EXPECT_EQ(buffer.line_count, 20001u);
  write_buffer_line(buffer, "later");
  EXPECT_EQ(read_buffer_lines(buffer).back(), "later");
}

// A buffer that never had a file compresses to its header alone.
TEST_F(SessionBufferTest, CopiesOfABufferWithoutFileHoldTheHeader) {
  buffer.header_lines = {"header"};
  auto copy = compress_session_buffer(buffer, files);
  ASSERT_TRUE(copy);
  EXPECT_EQ(testing::gunzip(box.read(copy->filename().string())).data, "header\n");

  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "line");
  // After its file is removed, both the copy and the read fall back to the header lines. The clock
  // moves 1 ms so the copy gets a new name.
  fs::remove(*buffer.temp_path);
  clock.advance(std::chrono::milliseconds(1));
  copy = compress_session_buffer(buffer, files);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->filename(), "quillmar_upload_20250422_201532124.gz");
  EXPECT_EQ(testing::gunzip(box.read(copy->filename().string())).data, "header\n");
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("header"));
}

// Both copies are made at kNow without moving the clock. The second takes the next free
// millisecond, ...124, and the first keeps its content.
TEST_F(SessionBufferTest, ACopyWaitingForItsUploadIsNeverOverwritten) {
  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "first session");
  const auto first = compress_session_buffer(buffer, files);
  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "second session");
  const auto second = compress_session_buffer(buffer, files);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "quillmar_upload_20250422_201532123.gz");
  EXPECT_EQ(second->filename(), "quillmar_upload_20250422_201532124.gz");
  EXPECT_EQ(testing::gunzip(box.read(first->filename().string())).data, "first session\n");
  EXPECT_EQ(testing::gunzip(box.read(second->filename().string())).data, "second session\n");
}

// The two invalid lines still count toward line_count (4), but read_buffer_lines and the copy
// leave them out.
TEST_F(SessionBufferTest, LinesThatAreNotUtf8AreSkipped) {
  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "good 1");
  write_buffer_line(buffer, "bad \xff\xfe name");
  write_buffer_line(buffer, "bad \xed\xa0\x80 surrogate");
  write_buffer_line(buffer, "good \u00E9 2");
  EXPECT_EQ(buffer.line_count, 4u);
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("good 1", "good \u00E9 2"));
  const auto copy = compress_session_buffer(buffer, files);
  ASSERT_TRUE(copy);
  EXPECT_EQ(testing::gunzip(box.read(copy->filename().string())).data, "good 1\ngood \u00E9 2\n");
}

// In a folder that does not exist, creation logs the error and keeps the path but opens no writer.
// lost_write holds the error, and every later write is dropped.
TEST_F(SessionBufferTest, AMissingFolderLeavesTheBufferBroken) {
  testing::LogCapture logs;
  platform::PrivateTempDir missing{box / "missing"};
  BufferFiles nowhere{missing, clock};
  buffer.header_lines = {"header"};
  create_session_buffer(buffer, BufferKind::kRaid, nowhere);
  EXPECT_TRUE(
      logs.contains(spdlog::level::err, kTarget,
                    "Failed to create buffer file: No such file or directory (os error 2)"));
  EXPECT_EQ(buffer.temp_path, box / "missing" / "quillmar_raid_20250422_201532.log");
  EXPECT_FALSE(buffer.writer);
  // Every line of this session is lost.
  EXPECT_EQ(buffer.lost_write, "No such file or directory (os error 2)");
  write_buffer_line(buffer, "lost");
  EXPECT_EQ(buffer.line_count, 0u);
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("header"));

  // Compressing fails too, and the missing folder is not created by either call.
  EXPECT_EQ(compress_session_buffer(buffer, nowhere), std::nullopt);
  EXPECT_TRUE(
      logs.contains(spdlog::level::err, kTarget,
                    "Failed to create gz temp file: No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(box / "missing"));

  // Recovers once a folder is at hand.
  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "kept");
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("header", "kept"));
  EXPECT_EQ(buffer.lost_write, std::nullopt);
}

TEST_F(SessionBufferTest, AFolderThatCannotBeMadeLeavesTheBufferEmpty) {
  testing::LogCapture logs;
  const auto not_a_folder = box.write("file", "x");
  // TMPDIR points at a plain file, so no temp folder can be made. Unlike the missing-folder case,
  // temp_path stays empty.
  platform::PrivateTempDir broken{[&](const std::string& name) -> std::optional<std::string> {
    if (name == "TMPDIR")
      return not_a_folder.string();
    return std::nullopt;
  }};
  BufferFiles nowhere{broken, clock};
  create_session_buffer(buffer, BufferKind::kRaid, nowhere);
  EXPECT_EQ(buffer.temp_path, std::nullopt);
  EXPECT_TRUE(logs.any_contains("Failed to create buffer file: "));
  EXPECT_EQ(compress_session_buffer(buffer, nowhere), std::nullopt);
  EXPECT_TRUE(logs.any_contains("Failed to create gz temp file: "));
}

// The buffer's name is a symlink to /dev/full, so opening the file works and writing fails.
TEST_F(SessionBufferTest, WriteFailuresAreLoggedAndNotCounted) {
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  testing::LogCapture logs;
  // The buffer's file name leads to a device that is always full.
  fs::create_symlink("/dev/full", box / "quillmar_raid_20250422_201532.log");
  create_session_buffer(buffer, BufferKind::kRaid, files);
  ASSERT_TRUE(buffer.writer);
  // More than the writer's buffer holds, so that it has to write to the device.
  const std::string line(99, 'x');
  // 100 bytes per line with its newline, so these lines hold twice the writer's buffer in bytes
  // and force writes to the device.
  const std::size_t lines = 2 * support::LineFileWriter::kBufferBytes / 100;
  for (std::size_t i = 0; i < lines; ++i)
    write_buffer_line(buffer, line);
  // Failed writes are not counted, so fewer lines are counted than were written.
  EXPECT_LT(buffer.line_count, lines);
  EXPECT_TRUE(logs.contains(spdlog::level::err, kTarget,
                            "Failed to write to buffer: No space left on device (os error 28)"));
  // The session knows its log is cut off, until the buffer starts afresh.
  EXPECT_EQ(buffer.lost_write, "No space left on device (os error 28)");
  // Cleanup clears lost_write along with the file.
  cleanup_session_buffer(buffer);
  EXPECT_EQ(buffer.lost_write, std::nullopt);
}

// Lines that barely compress, so that their copy is larger than its write buffer.
std::string noise_lines(int count) {
  // Each line has 100 letters from 'a' to 'p', picked by the top four bits of a 32-bit linear
  // congruential step that wraps as unsigned. 2000 lines make 202000 bytes.
  std::string text;
  std::uint32_t x = 1;
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 100; ++k) {
      x = x * 1664525u + 1013904223u;
      text.push_back(static_cast<char>('a' + (x >> 28)));
    }
    text.push_back('\n');
  }
  return text;
}

// FileSizeLimit caps file size for its scope. The small copy fails only when it is finished, and
// the large one fails mid-write once 16 KiB is on the disk. Either way the error text comes back
// and no part of the copy stays behind.
TEST_F(SessionBufferTest, ACopyThatCannotBeWrittenIsRemovedAndSaysWhy) {
  const std::string error = testing::FileSizeLimit::error_text();
  const struct {
    const char* name;
    std::string lines;
    rlim_t room;  // what still fits on the disk
    std::string record;
  } cases[] = {
      // Held in the write buffer until the copy is finished.
      {"small", "line\n", 0, "Failed to finish gz compression: " + error},
      // Written while it is made: the disk fills after some of it is on it.
      {"large", noise_lines(2000), 16 * 1024, "Failed to write line to gz file: " + error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    const auto log_file = box.write("quillmar_upload_20250422_201530000.log", c.lines);
    support::Result<fs::path> copy;
    {
      testing::FileSizeLimit full(c.room);
      // A null optional is not passed here: the copy reads the log file given, with "header" in
      // front.
      copy = compress_log_file({"header"}, log_file, box.path(), clock);
    }
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().message(), error);
    EXPECT_TRUE(logs.contains(spdlog::level::err, kTarget, c.record)) << logs.dump();
    // Nothing of the copy is left behind; the log's file is the caller's.
    EXPECT_THAT(files_in(box.path()), ElementsAre(log_file.filename().string()));
  }

  // A buffer's copy fails the same way and leaves the buffer recording.
  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "line");
  EXPECT_THAT(read_buffer_lines(buffer), ElementsAre("line"));  // on the disk before it fills
  {
    testing::FileSizeLimit full(0);
    // A buffer's failed copy returns nullopt but leaves lost_write unset and the count at 1, so
    // recording goes on.
    EXPECT_EQ(compress_session_buffer(buffer, files), std::nullopt);
  }
  EXPECT_EQ(buffer.lost_write, std::nullopt);
  EXPECT_EQ(buffer.line_count, 1u);
}

// A copy is created only where nothing is: whatever already holds its name is passed
// over, never opened, truncated or written through.
TEST_F(SessionBufferTest, ACopyNeverTakesANameInUse) {
  // The copy name for kNow plus a number of milliseconds.
  const auto name = [&](std::int64_t later) {
    return "quillmar_upload_" + format_utc_compact(kNow + later, true) + ".gz";
  };
  // A dangling symlink, a symlink to /dev/null and a regular file take the first three names. The
  // copy lands on the fourth, creates nothing through the dangling link and leaves the regular
  // file as it was.
  fs::create_symlink(box / "outside.gz", box / name(0));
  fs::create_symlink("/dev/null", box / name(1));
  box.write(name(2), "an earlier copy");
  const auto copy = compress_log_file({"header"}, std::nullopt, box.path(), clock);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->filename(), name(3));
  EXPECT_EQ(testing::gunzip(box.read(name(3))).data, "header\n");
  EXPECT_FALSE(fs::exists(box / "outside.gz"));
  EXPECT_EQ(box.read(name(2)), "an earlier copy");
}

// Session logs are compressed on tasks of their own: copies made at one moment each get
// a file of their own.
TEST_F(SessionBufferTest, CopiesMadeAtOnceGetFilesOfTheirOwn) {
  // Each round moves the clock a second further, then a latch releases eight threads together. All
  // eight must get distinct paths holding their own header.
  constexpr int kCopies = 8;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    clock.advance(std::chrono::seconds(1));
    std::latch start(kCopies);
    std::vector<support::Result<fs::path>> copies(kCopies);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCopies; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        copies[i] =
            compress_log_file({"copy " + std::to_string(i)}, std::nullopt, box.path(), clock);
      });
    }
    for (auto& thread : threads)
      thread.join();
    std::set<fs::path> paths;
    for (int i = 0; i < kCopies; ++i) {
      ASSERT_TRUE(copies[i]) << copies[i].error().message();
      paths.insert(*copies[i]);
      EXPECT_EQ(testing::gunzip(box.read(copies[i]->filename().string())).data,
                "copy " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kCopies));
    // The copies are removed, so the next round starts with an empty folder apart from earlier
    // files.
    for (const auto& path : paths)
      fs::remove(path);
  }
}

// With no file there is nothing to take. After a take, the file holds only the written lines,
// renamed to a millisecond upload name. The buffer is reset but keeps its header lines.
TEST_F(SessionBufferTest, TakingTheFileHandsItOver) {
  buffer.header_lines = {"header"};
  EXPECT_EQ(take_session_buffer_file(buffer, files), std::nullopt);

  create_session_buffer(buffer, BufferKind::kMythicPlus, files);
  write_buffer_line(buffer, "one");
  write_buffer_line(buffer, "two");
  const auto taken = take_session_buffer_file(buffer, files);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, box / "quillmar_upload_20250422_201532123.log");
  EXPECT_EQ(box.read(taken->filename().string()), "one\ntwo\n");
  EXPECT_EQ(buffer.temp_path, std::nullopt);
  EXPECT_FALSE(buffer.writer);
  EXPECT_EQ(buffer.line_count, 0u);
  EXPECT_THAT(buffer.header_lines, ElementsAre("header"));

  // A new key within the same second leaves the taken file alone.
  create_session_buffer(buffer, BufferKind::kMythicPlus, files);
  write_buffer_line(buffer, "next key");
  // Cleaning up a new buffer of the same second deletes its own file, not the taken one.
  cleanup_session_buffer(buffer);
  EXPECT_EQ(box.read(taken->filename().string()), "one\ntwo\n");

  // A buffer whose file was never made hands over a path with nothing there.
  platform::PrivateTempDir missing{box / "missing"};
  // The missing folder leaves only a path. After 1 ms the take returns the ...124 name in that
  // folder, with no file behind it.
  create_session_buffer(buffer, BufferKind::kMythicPlus, {missing, clock});
  clock.advance(std::chrono::milliseconds(1));
  const auto nothing = take_session_buffer_file(buffer, files);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, box / "missing" / "quillmar_upload_20250422_201532124.log");
  EXPECT_FALSE(fs::exists(*nothing));
}

// A file that cannot be moved aside would stay under the buffer's name, which the next
// session of the same second truncates and writes: its log is given up instead.
TEST_F(SessionBufferTest, AFileThatCannotBeHandedOverIsGivenUp) {
  // The loop writes 1001 files, every millisecond name from kNow through kNow+1000. The take then
  // fails with EEXIST and records it in lost_write. The buffer's file is deleted, and the existing
  // files are left unchanged.
  testing::LogCapture logs;
  create_session_buffer(buffer, BufferKind::kRaid, files);
  write_buffer_line(buffer, "ended session");
  const auto name = *buffer.temp_path;
  // Every name the file could be handed over under is taken.
  for (std::int64_t millis = kNow; millis <= kNow + 1000; ++millis)
    box.write("quillmar_upload_" + format_utc_compact(millis, true) + ".log", "taken");
  EXPECT_EQ(take_session_buffer_file(buffer, files), std::nullopt);
  EXPECT_EQ(buffer.lost_write, "File exists (os error 17)");
  EXPECT_TRUE(logs.contains(spdlog::level::err, kTarget,
                            "Failed to hand over buffer file: File exists (os error 17)"));
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(buffer.temp_path, std::nullopt);
  EXPECT_EQ(box.read("quillmar_upload_" + format_utc_compact(kNow, true) + ".log"), "taken");
}

}  // namespace
}  // namespace quillmar::watcher
