/*
 * Implements the single-instance lock on a data folder. `acquire` creates the folder, opens
 * quillmar.lock and takes a non-blocking exclusive flock. A lock held elsewhere fails with the
 * holder's pid as read from the file. Any other failure logs a warning and returns an InstanceLock
 * whose descriptor is -1. On success the file is rewritten with this pid, and the open descriptor
 * keeps the lock until the destructor or a move assignment closes it.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/files.h"
#include "support/logging.h"

namespace quillmar::platform {
namespace {

constexpr char kLockFile[] = "quillmar.lock";

// The pid the holder wrote into the file; none while it has not written it yet.
std::optional<long> holder_pid(int fd) {
  // Zeroed and read with at most 31 bytes, so the text stays terminated; pread at offset 0 ignores
  // the file position.
  char text[32] = {};
  const ssize_t read = ::pread(fd, text, sizeof text - 1, 0);
  if (read <= 0)
    return std::nullopt;
  long pid = 0;
  // from_chars parses the leading digits, so "1234\n" gives 1234; empty text, text that is not a
  // number, or a pid of zero or below gives nullopt.
  const auto [end, error] = std::from_chars(text, text + read, pid);
  if (error != std::errc() || end == text || pid <= 0)
    return std::nullopt;
  return pid;
}

}  // namespace

support::Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder) {
  const auto unguarded = [](const std::string& why) {
    support::logger(support::targets::kLib)
        ->warn("Running without a lock on the data folder: {}", why);
    return InstanceLock();
  };
  if (auto made = support::create_private_dir(folder); !made)
    return unguarded("cannot make the data folder: " + made.error().message());
  const auto path = folder / kLockFile;
  // O_NOFOLLOW refuses a symbolic link in the lock file's place; mode 0600 applies only when the
  // file is created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return unguarded("cannot open " + path.string() + ": " + support::errno_text(errno));
  // LOCK_NB makes contention fail at once with EWOULDBLOCK instead of waiting for the holder to
  // exit.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      // Read before closing, since it is needed only for the message.
      const auto pid = holder_pid(fd);
      ::close(fd);
      return support::fail("the data folder " + folder.string() +
                           " is in use by another running Quillmar" +
                           (pid ? " (process " + std::to_string(*pid) + ")" : std::string()));
    }
    ::close(fd);
    return unguarded("cannot lock " + path.string() + ": " + support::errno_text(error));
  }
  // For whoever finds the folder taken; the lock alone decides.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first keeps a shorter pid from leaving digits of a longer old one behind; a failed
  // write is ignored because the lock alone decides.
  if (::ftruncate(fd, 0) == 0)
    (void)support::write_all(fd, pid);
  InstanceLock lock;
  lock.fd_ = fd;
  return lock;
}

// The moved-from object gets -1, so its destructor closes nothing.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Closing the replaced descriptor releases any lock it held.
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0)
    ::close(fd_);
}

}  // namespace quillmar::platform
