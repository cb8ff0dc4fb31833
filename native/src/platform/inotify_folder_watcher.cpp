#include "platform/inotify_folder_watcher.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/files.h"
#include "support/logging.h"

namespace quillmar::platform {
namespace {

constexpr std::uint32_t kWatchedChanges = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                                          IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                          IN_ONLYDIR;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

FolderEventKind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE)
    return FolderEventKind::kCreated;
  if (mask & (IN_DELETE | IN_DELETE_SELF))
    return FolderEventKind::kRemoved;
  if (mask & (IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF))
    return FolderEventKind::kModified;
  return FolderEventKind::kOther;
}

// Thread: the constructor's caller owns the handle; one thread of its own reads
// inotify and sends; the destructor wakes that thread through an eventfd and joins it.
class InotifyFolderWatcher final : public FolderWatcher {
 public:
  InotifyFolderWatcher(std::filesystem::path folder, support::FileIdentity identity, int inotify_fd,
                       int wake_fd, FolderEventSender sender)
      : folder_(std::move(folder)),
        identity_(identity),
        inotify_fd_(inotify_fd),
        wake_fd_(wake_fd),
        sender_(std::move(sender)),
        thread_([this] { run(); }) {}

  ~InotifyFolderWatcher() override {
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow.
    (void)!::write(wake_fd_.get(), &one, sizeof one);
    thread_.join();
    sender_.close();
  }

  FolderWatchMode mode() const override { return FolderWatchMode::kInotify; }

  // The flag is set by the watch's thread once the kernel says so; the identity at the
  // path tells at once, before that thread has read the news.
  bool alive() const override {
    return !ended_.load() && support::identity_of(folder_) == identity_;
  }

 private:
  void run() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    std::array<pollfd, 2> fds{pollfd{inotify_fd_.get(), POLLIN, 0},
                              pollfd{wake_fd_.get(), POLLIN, 0}};
    for (;;) {
      // Sleeps until the kernel has a change or the handle is dropped.
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR)
          continue;
        ended_ = true;
        support::logger(support::targets::kLogWatcher)
            ->error("Folder watch of {} ended: {}", support::log_quoted(folder_.string()),
                    support::errno_text(errno));
        return;
      }
      if (fds[1].revents != 0)
        return;
      const ssize_t n = ::read(inotify_fd_.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
          continue;
        ended_ = true;
        support::logger(support::targets::kLogWatcher)
            ->error("Folder watch of {} ended: {}", support::log_quoted(folder_.string()),
                    support::errno_text(errno));
        return;
      }
      deliver(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  void deliver(const char* data, std::size_t size) {
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
      inotify_event header;
      std::memcpy(&header, data + at, sizeof header);
      const char* name = data + at + sizeof(inotify_event);
      at += sizeof(inotify_event) + header.len;
      if (header.mask & IN_Q_OVERFLOW) {
        // An error report: dropped. A later write to the log brings a new event.
        support::logger(support::targets::kLogWatcher)
            ->warn("Folder watch of {} lost changes: the event queue overflowed",
                   support::log_quoted(folder_.string()));
        continue;
      }
      // The watch is gone with its folder, or follows it elsewhere under a path that is
      // no longer ours: nothing more comes for this folder.
      if (header.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
        ended_ = true;
      if (header.mask & IN_IGNORED)
        continue;
      const std::string_view entry(name, header.len == 0 ? 0 : ::strnlen(name, header.len));
      FolderEvent event{kind_of(header.mask), {entry.empty() ? folder_ : folder_ / entry}};
      sender_.send(std::move(event));
    }
  }

  const std::filesystem::path folder_;
  const support::FileIdentity identity_;
  std::atomic<bool> ended_ = false;
  FileDescriptor inotify_fd_;
  FileDescriptor wake_fd_;
  FolderEventSender sender_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<FolderWatcher>, InotifyFailure> watch_with_inotify(
    const std::filesystem::path& folder, FolderEventSender& sender) {
  const auto failure = [](int error, bool out_of_resources) {
    return std::unexpected(
        InotifyFailure{support::Error(support::errno_text(error)), out_of_resources});
  };
  // Taken before the watch is added: should the folder be replaced in between, the watch
  // counts as dead rather than as watching the folder at the path.
  const auto identity = support::identity_of(folder);
  if (!identity)
    return failure(errno, false);
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0)
    return failure(errno, errno == EMFILE || errno == ENFILE || errno == ENOMEM);
  FileDescriptor owned_inotify(inotify_fd);
  if (::inotify_add_watch(inotify_fd, folder.c_str(), kWatchedChanges) < 0)
    return failure(errno, errno == ENOSPC || errno == ENOMEM);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0)
    return failure(errno, false);
  return std::make_unique<InotifyFolderWatcher>(folder, *identity, owned_inotify.release(), wake_fd,
                                                std::move(sender));
}

}  // namespace quillmar::platform
