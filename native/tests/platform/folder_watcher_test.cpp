#include "platform/folder_watcher.h"

#include <atomic>
#include <fstream>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/logging.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::platform {

void PrintTo(const FolderEvent& event, std::ostream* out) {
  constexpr const char* kKinds[] = {"created", "modified", "removed", "other"};
  *out << kKinds[static_cast<int>(event.kind)];
  for (const auto& path : event.paths)
    *out << ' ' << path;
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Policy = SystemFolderWatchers::Policy;

FolderEvent created(const fs::path& path) {
  return {FolderEventKind::kCreated, {path}};
}
FolderEvent modified(const fs::path& path) {
  return {FolderEventKind::kModified, {path}};
}
FolderEvent removed(const fs::path& path) {
  return {FolderEventKind::kRemoved, {path}};
}

// Appends through one write(2), as the game's writer does; creates the file when new.
void append(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// One suite for both backends: what the workers above see must not depend on the mode.
class FolderWatcherSuite : public ::testing::TestWithParam<Policy> {
 protected:
  void SetUp() override {
    struct statfs info;
    ASSERT_EQ(::statfs(box_.path().c_str(), &info), 0);
    if (!polling() &&
        mode_for_file_system(static_cast<std::uint64_t>(info.f_type)) != FolderWatchMode::kInotify)
      GTEST_SKIP() << "the sandbox lies on a file system that is watched by polling";
  }

  bool polling() const { return GetParam() == Policy::kAlwaysPoll; }

  FolderWatch watch(const fs::path& folder) {
    auto made = watchers_.watch(folder);
    if (!made) {
      ADD_FAILURE() << made.error().message();
      std::abort();
    }
    EXPECT_EQ(made->watcher->mode(),
              polling() ? FolderWatchMode::kPolling : FolderWatchMode::kInotify);
    return std::move(*made);
  }

  // Lets the polling backend take one look at the folder, so that every change made
  // so far is in its channel; its thread sleeps on the clock before and after.
  void look() {
    if (!polling())
      return;
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(1s);
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
  }

  // The next event; the polling backend looks again when nothing is queued.
  std::optional<FolderEvent> next(FolderEvents& events) {
    if (!polling())
      return events.receive_for(10s);
    if (auto event = events.try_receive())
      return event;
    look();
    return events.try_receive();
  }

  testing::Sandbox box_;
  support::ManualClock clock_;
  SystemFolderWatchers watchers_{clock_, GetParam()};
};

TEST_P(FolderWatcherSuite, ANewFileIsCreatedThenModifiedAsItsWriterAppendsInChunks) {
  auto watch = this->watch(box_.path());
  const auto log = box_ / "WoWCombatLog-112425_201500.txt";
  append(log, "11/24 20:15:00.000  COMBAT_LOG_VERSION,22\n");
  EXPECT_EQ(next(watch.events), created(log));
  EXPECT_EQ(next(watch.events), modified(log));
  for (int chunk = 0; chunk < 4; ++chunk) {
    std::string line(3000, static_cast<char>('a' + chunk));
    line.push_back('\n');
    append(log, line);
    EXPECT_EQ(next(watch.events), modified(log)) << "chunk " << chunk;
  }
}

TEST_P(FolderWatcherSuite, AppendingToAnExistingFileIsAModificationOnly) {
  const auto log = box_.write("WoWCombatLog.txt", "header\n");
  auto watch = this->watch(box_.path());
  append(log, "line\n");
  EXPECT_EQ(next(watch.events), modified(log));
  // Nothing else came between: the next event is the marker's.
  append(box_ / "marker", "");
  EXPECT_EQ(next(watch.events), created(box_ / "marker"));
}

TEST_P(FolderWatcherSuite, RemovalsAndRenames) {
  const auto gone = box_.write("gone.txt", "x");
  const auto old_name = box_.write("a.txt", "y");
  auto watch = this->watch(box_.path());
  fs::remove(gone);
  EXPECT_EQ(next(watch.events), removed(gone));
  fs::rename(old_name, box_ / "b.txt");
  EXPECT_EQ(next(watch.events), modified(old_name));
  EXPECT_EQ(next(watch.events), modified(box_ / "b.txt"));
}

TEST_P(FolderWatcherSuite, EntriesOfSubFoldersAreNotReported) {
  auto watch = this->watch(box_.path());
  fs::create_directory(box_ / "sub");
  EXPECT_EQ(next(watch.events), created(box_ / "sub"));
  append(box_ / "sub" / "WoWCombatLog.txt", "line\n");
  append(box_ / "marker", "");
  EXPECT_EQ(next(watch.events), created(box_ / "marker"));
}

TEST_P(FolderWatcherSuite, AQuietFolderReportsNothing) {
  const auto log = box_.write("WoWCombatLog.txt", "header\n");
  auto watch = this->watch(box_.path());
  std::ifstream(log).get();  // reading is no change
  look();
  look();
  EXPECT_EQ(watch.events.try_receive(), std::nullopt);
  append(box_ / "marker", "");
  EXPECT_EQ(next(watch.events), created(box_ / "marker"));
}

TEST_P(FolderWatcherSuite, DroppingTheWatcherEndsTheChannelForABlockedReader) {
  const auto log = box_.write("WoWCombatLog.txt", "header\n");
  auto watch = this->watch(box_.path());
  std::atomic<int> received = 0;
  std::atomic<bool> ended = false;
  std::jthread reader([&, events = std::move(watch.events)]() mutable {
    while (events.receive())
      ++received;
    ended = true;
  });
  append(log, "line\n");
  look();
  ASSERT_TRUE(testing::wait_for([&] { return received == 1; }));
  EXPECT_FALSE(ended);
  watch.watcher.reset();
  ASSERT_TRUE(testing::wait_for([&] { return ended.load(); }));
  reader.join();
  EXPECT_EQ(received, 1);
}

TEST_P(FolderWatcherSuite, EventsSentBeforeTheDropAreStillReceived) {
  const auto log = box_.write("WoWCombatLog.txt", "header\n");
  auto watch = this->watch(box_.path());
  append(log, "one\n");
  EXPECT_EQ(next(watch.events), modified(log));
  append(log, "two\n");
  look();
  watch.watcher.reset();
  append(log, "after the drop\n");
  std::vector<FolderEvent> rest;
  while (auto event = watch.events.receive())
    rest.push_back(std::move(*event));
  // The change before the drop when the backend had seen it (the polling one has, after
  // its look); nothing after it.
  EXPECT_LE(rest.size(), 1u);
  if (polling()) {
    EXPECT_EQ(rest.size(), 1u);
  }
  for (const auto& event : rest)
    EXPECT_EQ(event, modified(log));
  EXPECT_TRUE(watch.events.ended());
}

TEST_P(FolderWatcherSuite, AFolderThatCannotBeWatchedFails) {
  auto missing = watchers_.watch(box_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  const auto file = box_.write("file.txt", "x");
  auto not_folder = watchers_.watch(file);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().message(), "Not a directory (os error 20)");
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderWatcherSuite,
                         ::testing::Values(Policy::kByFileSystem, Policy::kAlwaysPoll),
                         [](const auto& info) {
                           return info.param == Policy::kAlwaysPoll ? "Polling" : "Inotify";
                         });

TEST(PollingFolderWatcherTest, LooksOnceASecondOnTheClock) {
  testing::Sandbox box;
  support::ManualClock clock;
  SystemFolderWatchers watchers(clock, Policy::kAlwaysPoll);
  const auto log = box.write("WoWCombatLog.txt", "header\n");
  auto watch = watchers.watch(box.path());
  ASSERT_TRUE(watch);
  append(log, "line\n");
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(999ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(watch->events.try_receive(), std::nullopt);
  clock.advance(1ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(watch->events.try_receive(), modified(log));
}

// A folder that vanishes is an error of the look, dropped; when it is back, the
// differences to the last good look are reported.
TEST(PollingFolderWatcherTest, AFailedLookIsDroppedAndTheNextOneCatchesUp) {
  testing::Sandbox box;
  support::ManualClock clock;
  SystemFolderWatchers watchers(clock, Policy::kAlwaysPoll);
  const auto folder = box / "Logs";
  fs::create_directory(folder);
  append(folder / "old.txt", "x");
  auto watch = watchers.watch(folder);
  ASSERT_TRUE(watch);
  fs::rename(folder, box / "elsewhere");
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(watch->events.try_receive(), std::nullopt);
  fs::create_directory(folder);
  append(folder / "new.txt", "");
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(watch->events.try_receive(), created(folder / "new.txt"));
  EXPECT_EQ(watch->events.try_receive(), removed(folder / "old.txt"));
}

TEST(FolderWatchModeTest, FileSystemsWhereInotifyMissesChangesArePolled) {
  struct Case {
    std::uint64_t type;
    FolderWatchMode mode;
    std::string name;
  };
  const Case cases[] = {
      {0x65735546, FolderWatchMode::kPolling, "fuse"},
      {0x517B, FolderWatchMode::kPolling, "smb"},
      {0xFF534D42, FolderWatchMode::kPolling, "cifs"},
      {0xFE534D42, FolderWatchMode::kPolling, "smb2"},
      {0x6969, FolderWatchMode::kPolling, "nfs"},
      {0x01021997, FolderWatchMode::kPolling, "9p"},
      {0x2011BAB0, FolderWatchMode::kPolling, "exfat"},
      {0xEF53, FolderWatchMode::kInotify, "0xef53"},          // ext4
      {0x01021994, FolderWatchMode::kInotify, "0x1021994"},   // tmpfs
      {0x9123683E, FolderWatchMode::kInotify, "0x9123683e"},  // btrfs
      {0x7366746E, FolderWatchMode::kInotify, "0x7366746e"},  // the kernel's ntfs3
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mode_for_file_system(c.type), c.mode) << c.name;
    EXPECT_EQ(file_system_name(c.type), c.name);
  }
}

TEST(FolderWatchModeTest, TheModeOfAFolderIsLoggedOnce) {
  testing::Sandbox box;
  support::ManualClock clock;
  testing::LogCapture capture;
  SystemFolderWatchers polled(clock, Policy::kAlwaysPoll);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(polled.watch(box.path()));
  const auto quoted = support::log_quoted(box.path().string());
  int lines = 0;
  for (const auto& record : capture.records())
    lines += record.message.starts_with("Watching folder " + quoted) ? 1 : 0;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(
      capture.any_contains("Watching folder " + quoted + " by looking at it once a second"));
}

}  // namespace
}  // namespace quillmar::platform
