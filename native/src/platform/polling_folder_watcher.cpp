#include "platform/polling_folder_watcher.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/logging.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kLookInterval = 1s;

struct EntryState {
  bool is_folder = false;
  bool is_regular = false;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
};

// Entry name to its state, in byte order of the names.
using Listing = std::map<std::string, EntryState>;

// The folder's entries, each looked at once; an entry that vanishes while it is
// listed is left out. Fails when the folder cannot be opened or listed. `identity`, when
// given, receives the identity of the folder listed.
support::Result<Listing> list_folder(const std::filesystem::path& folder,
                                     support::FileIdentity* identity = nullptr) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return support::fail(support::errno_text(errno));
  if (identity != nullptr) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      return support::fail(support::errno_text(error));
    }
    *identity = support::identity_of(info);
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return support::fail(support::errno_text(error));
  }
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr)
      break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    // The entry itself, not what a symlink points at, as inotify reports it.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    listing.emplace(std::string(name),
                    EntryState{.is_folder = S_ISDIR(st.st_mode),
                               .is_regular = S_ISREG(st.st_mode),
                               .inode = st.st_ino,
                               .size = st.st_size,
                               .modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 +
                                              st.st_mtim.tv_nsec});
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0)
    return support::fail(support::errno_text(error));
  return listing;
}

// A folder's own size and time change with its entries, which are not watched.
bool changed(const EntryState& before, const EntryState& now) {
  if (before.is_folder != now.is_folder || before.inode != now.inode)
    return true;
  return !now.is_folder && (before.size != now.size || before.modified_ns != now.modified_ns);
}

// The events that turn `before` into `now`, in byte order of the names; a rename is
// told by the inode of a vanished entry turning up under a new name.
std::vector<FolderEvent> differences(const std::filesystem::path& folder, const Listing& before,
                                     const Listing& now) {
  std::map<std::string, std::string> renamed;  // old name to new name
  std::set<std::string> renamed_to;
  for (const auto& [name, old_state] : before) {
    if (now.contains(name))
      continue;
    for (const auto& [new_name, state] : now) {
      const auto old = before.find(new_name);
      const bool fresh = old == before.end() || old->second.inode != state.inode;
      if (fresh && state.inode == old_state.inode && state.is_folder == old_state.is_folder &&
          !renamed_to.contains(new_name)) {
        renamed.emplace(name, new_name);
        renamed_to.insert(new_name);
        break;
      }
    }
  }

  std::vector<FolderEvent> events;
  const auto add = [&](FolderEventKind kind, const std::string& name) {
    events.push_back(FolderEvent{kind, {folder / name}});
  };
  auto old_it = before.begin();
  auto new_it = now.begin();
  while (old_it != before.end() || new_it != now.end()) {
    const bool take_old =
        new_it == now.end() || (old_it != before.end() && old_it->first <= new_it->first);
    const bool take_new =
        old_it == before.end() || (new_it != now.end() && new_it->first <= old_it->first);
    if (take_old && take_new) {
      if (!renamed_to.contains(new_it->first) && changed(old_it->second, new_it->second))
        add(FolderEventKind::kModified, new_it->first);
    } else if (take_old) {
      if (const auto to = renamed.find(old_it->first); to != renamed.end()) {
        add(FolderEventKind::kModified, to->first);
        add(FolderEventKind::kModified, to->second);
      } else {
        add(FolderEventKind::kRemoved, old_it->first);
      }
    } else if (!renamed_to.contains(new_it->first)) {
      add(FolderEventKind::kCreated, new_it->first);
      // inotify reports the first write to a new file after its creation.
      if (new_it->second.is_regular && new_it->second.size > 0)
        add(FolderEventKind::kModified, new_it->first);
    }
    if (take_old)
      ++old_it;
    if (take_new)
      ++new_it;
  }
  return events;
}

// Thread: one thread of its own looks at the folder once a second and sends; the
// destructor stops its sleep on the clock and joins it.
class PollingFolderWatcher final : public FolderWatcher {
 public:
  PollingFolderWatcher(std::filesystem::path folder, support::FileIdentity identity, Listing first,
                       FolderEventSender sender, support::Clock& clock)
      : folder_(std::move(folder)),
        identity_(identity),
        last_(std::move(first)),
        sender_(std::move(sender)),
        clock_(clock),
        thread_([this](std::stop_token stop) { run(stop); }) {}

  ~PollingFolderWatcher() override {
    thread_.request_stop();
    thread_.join();
    sender_.close();
  }

  FolderWatchMode mode() const override { return FolderWatchMode::kPolling; }

  // The looks go by the path: another folder made there is not the one watched, whose
  // entries the last look holds.
  bool alive() const override { return support::identity_of(folder_) == identity_; }

 private:
  void run(std::stop_token stop) {
    while (clock_.sleep_for(kLookInterval, stop)) {
      auto now = list_folder(folder_);
      if (!now) {
        // An error report: dropped; the next look compares with the last good one.
        support::logger(support::targets::kLogWatcher)
            ->debug("Cannot look at {}: {}", support::log_quoted(folder_.string()),
                    now.error().message());
        continue;
      }
      for (auto& event : differences(folder_, last_, *now))
        sender_.send(std::move(event));
      last_ = std::move(*now);
    }
  }

  const std::filesystem::path folder_;
  const support::FileIdentity identity_;
  Listing last_;
  FolderEventSender sender_;
  support::Clock& clock_;
  std::jthread thread_;
};

}  // namespace

support::Result<std::unique_ptr<FolderWatcher>> watch_by_polling(
    const std::filesystem::path& folder, FolderEventSender sender, support::Clock& clock) {
  // The first look is the baseline: only what changes after the watch began counts.
  support::FileIdentity identity;
  auto first = list_folder(folder, &identity);
  if (!first)
    return std::unexpected(std::move(first.error()));
  return std::make_unique<PollingFolderWatcher>(folder, identity, std::move(*first),
                                                std::move(sender), clock);
}

}  // namespace quillmar::platform
