#include "platform/folder_watcher.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <sys/wait.h>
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

// Whether the watch still sees its folder, which a watch kept across a game restart
// relies on: gone once the folder at the path is not the one watched; inotify also
// gives up a folder the kernel reports removed or moved, even when one is back.
TEST_P(FolderWatcherSuite, AWatchIsAliveWhileItsFolderIsAtItsPath) {
  const auto write_log = [](const fs::path& folder) {
    append(folder / "WoWCombatLog.txt", "header\n");
  };
  const struct {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& aside)> change;
    bool alive_inotify;
    // Unset where the answer depends on the file system: a folder made again may get
    // the inode of the removed one back, and then it is the same folder to a look.
    std::optional<bool> alive_polling;
  } cases[] = {
      {"entries change", [&](const fs::path& folder, const fs::path&) { write_log(folder); }, true,
       true},
      {"removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, false,
       false},
      {"replaced by another folder",
       [&](const fs::path& folder, const fs::path& aside) {
         fs::create_directory(aside);
         write_log(aside);
         fs::remove_all(folder);
         fs::rename(aside, folder);
       },
       false, false},
      {"removed and made again",
       [&](const fs::path& folder, const fs::path&) {
         fs::remove_all(folder);
         fs::create_directory(folder);
         write_log(folder);
       },
       false, std::nullopt},
      {"moved away",
       [](const fs::path& folder, const fs::path& aside) { fs::rename(folder, aside); }, false,
       false},
      {"moved away and back",
       [](const fs::path& folder, const fs::path& aside) {
         fs::rename(folder, aside);
         fs::rename(aside, folder);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = box_ / "Logs";
    fs::create_directory(folder);
    write_log(folder);
    auto watch = this->watch(folder);
    EXPECT_TRUE(watch.watcher->alive());
    c.change(folder, box_ / "aside");
    const auto alive = polling() ? c.alive_polling : std::optional(c.alive_inotify);
    if (alive == true) {
      EXPECT_TRUE(watch.watcher->alive());
    } else if (alive == false) {
      // The kernel's report reaches the watch's thread a moment later.
      EXPECT_TRUE(testing::wait_for([&] { return !watch.watcher->alive(); }));
    }
    watch.watcher.reset();
    fs::remove_all(folder);
    fs::remove_all(box_ / "aside");
  }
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

// Gives this process a user namespace of its own, as its root, in which the inotify
// limit `limit` (a name under /proc/sys/user) is 0: inotify then fails for this process
// alone as when the user's instances or watches are used up. Only system calls, so that
// a child forked from a process with threads may call it. False when it cannot.
bool use_up_inotify(const char* limit) {
  const auto put = [](const char* file, const char* text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool written = ::write(fd, text, static_cast<std::size_t>(size)) == size;
    ::close(fd);
    return written;
  };
  char uid_map[32];
  char gid_map[32];
  std::snprintf(uid_map, sizeof uid_map, "0 %u 1", static_cast<unsigned>(::getuid()));
  std::snprintf(gid_map, sizeof gid_map, "0 %u 1", static_cast<unsigned>(::getgid()));
  char limit_file[64];
  std::snprintf(limit_file, sizeof limit_file, "/proc/sys/user/%s", limit);
  return ::unshare(CLONE_NEWUSER) == 0 && put("/proc/self/setgroups", "deny") &&
         put("/proc/self/uid_map", uid_map) && put("/proc/self/gid_map", gid_map) &&
         put(limit_file, "0");
}

// Whether use_up_inotify works here, tried in a child that ends at once.
bool can_use_up_inotify() {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(use_up_inotify("max_inotify_instances") && ::inotify_init1(IN_CLOEXEC) < 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// In a process whose inotify `limit` is 0: what goes wrong, or nothing.
std::string watch_without_inotify(const char* limit, const std::string& error) {
  if (!use_up_inotify(limit))
    return "inotify could not be used up";
  testing::Sandbox box;
  struct statfs info;
  if (::statfs(box.path().c_str(), &info) != 0 ||
      mode_for_file_system(static_cast<std::uint64_t>(info.f_type)) != FolderWatchMode::kInotify)
    return "the sandbox lies on a file system that is watched by polling";
  support::ManualClock clock;
  testing::LogCapture capture;
  SystemFolderWatchers watchers(clock);
  const auto log = box.write("WoWCombatLog.txt", "header\n");
  auto first = watchers.watch(box.path());
  if (!first)
    return "the first watch failed: " + first.error().message();
  auto second = watchers.watch(box.path());
  if (!second)
    return "the second watch failed: " + second.error().message();
  if (first->watcher->mode() != FolderWatchMode::kPolling ||
      second->watcher->mode() != FolderWatchMode::kPolling)
    return "not polled";

  append(log, "line\n");
  if (!clock.wait_for_sleepers(2))
    return "no look is waiting";
  clock.advance(1s);
  if (!clock.wait_for_sleepers(2))
    return "the looks did not end";
  for (auto* watch : {&*first, &*second})
    if (watch->events.try_receive() != modified(log))
      return "the change was not reported";

  int why = 0;
  for (const auto& record : capture.records())
    if (record.message.starts_with("inotify cannot watch "))
      ++why;
  const std::string expected = "inotify cannot watch " + support::log_quoted(box.path().string()) +
                               ": " + error +
                               "; the user's inotify instances or watches are likely used up";
  if (why != 1 || !capture.any_contains(expected))
    return "why is not logged once:\n" + capture.dump();
  if (!capture.any_contains("Watching folder " + support::log_quoted(box.path().string()) +
                            " by looking at it once a second (inotify unavailable)"))
    return "the mode is not logged:\n" + capture.dump();
  return "";
}

// Without an inotify instance or watch left the folder is looked at once a second, as
// on a network file system, and the log says why once.
TEST(FolderWatchModeDeathTest, WithoutInotifyTheFolderIsPolled) {
  if (!can_use_up_inotify())
    GTEST_SKIP() << "no user namespace in which inotify can be used up";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ChildTempFolder temp;
  const struct {
    const char* limit;
    std::string error;
  } cases[] = {
      {"max_inotify_instances", "Too many open files (os error 24)"},
      {"max_inotify_watches", "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EXIT(
        {
          const auto failure = watch_without_inotify(c.limit, c.error);
          std::fprintf(stderr, "%s\n", failure.empty() ? "polled" : failure.c_str());
          std::fflush(stderr);
          std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "polled");
  }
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
