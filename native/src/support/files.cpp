/*
 * Provides POSIX file helpers that report failures as Result errors built from errno text. The Fd
 * holder closes its descriptor on every early return. A function gives a descriptor out by setting
 * Fd's copy to -1. Atomic writes go through a temporary file that is synced and then renamed over
 * the target. Reads open without blocking, check the file type and size from fstat, and then read
 * with a byte limit.
 */
#include "support/files.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/logging.h"

namespace quillmar::support {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

}  // namespace

FileIdentity identity_of(const struct stat& info) {
  return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  return identity_of(info);
}

std::string errno_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary file sits in the target's folder so that rename stays on one file system.
  // mkstemp replaces the six X's.
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp rewrites the name in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Fd file{::mkstemp(name.data())};
  if (file.fd < 0)
    return fail(errno_text(errno));
  const std::string temp(name.data());
  const auto discard = [&](int error) {
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  };
  // fchmod sets `mode` exactly, without the umask that mkstemp's creation applied.
  if (::fchmod(file.fd, mode) != 0)
    return discard(errno);
  if (auto written = write_all(file.fd, bytes); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(file.fd) != 0)
    return discard(errno);
  if (::close(file.fd) != 0) {
    // The descriptor is already released even though close failed, so Fd must not close it again.
    file.fd = -1;
    return discard(errno);
  }
  file.fd = -1;
  // rename replaces the target in one step; readers see either the old file or the new one.
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return discard(errno);
  // Make the rename itself durable.
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0)
    ::fsync(dir.fd);
  return {};
}

namespace {

// Reads `fd` to its end; more than `max_bytes` (the file may grow while it is read)
// fails with `too_large`.
Result<std::string> read_to_end(int fd, std::size_t max_bytes, const std::string& too_large) {
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno_text(errno));
    }
    if (n == 0)
      break;
    // out.size() never exceeds max_bytes, so the subtraction cannot wrap. For example, with max
    // 100, 90 bytes held and 20 more read, 20 > 10 fails.
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      return fail(too_large);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0)
    return fail(errno_text(errno));
  // The limit is the largest possible string size, so too_large is reported only for a file no
  // string can hold.
  return read_to_end(file.fd, std::string{}.max_size(), "the file is too large to read");
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto opened = open_for_reading(path);
  if (!opened)
    return std::unexpected(std::move(opened.error()));
  Fd file{opened->fd};
  const std::string quoted = log_quoted(path.string());
  if (!S_ISREG(opened->info.st_mode))
    return fail(quoted + " is not a regular file");
  const std::string too_large = quoted + " is larger than " + std::to_string(max_bytes) + " bytes";
  // The size from fstat rejects a large file before any read; read_to_end still enforces the limit
  // in case the file grows.
  if (static_cast<std::uint64_t>(opened->info.st_size) > max_bytes)
    return fail(too_large);
  return read_to_end(file.fd, max_bytes, too_large);
}

Result<OpenedForReading> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK keeps open from waiting for a FIFO's writer, and O_NOCTTY stops a terminal from
  // becoming the controlling terminal.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0)
    return fail(errno_text(errno));
  OpenedForReading opened;
  if (::fstat(file.fd, &opened.info) != 0)
    return fail(errno_text(errno));
  const int flags = ::fcntl(file.fd, F_GETFL);
  // Clearing O_NONBLOCK makes later reads block as they would on an ordinary file.
  if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail(errno_text(errno));
  // Handing the descriptor out by exchange leaves -1 behind, so Fd does not close it.
  opened.fd = std::exchange(file.fd, -1);
  return opened;
}

Result<int> open_regular_file(const std::filesystem::path& path) {
  auto opened = open_for_reading(path);
  if (!opened)
    return std::unexpected(std::move(opened.error()));
  Fd file{opened->fd};
  if (!S_ISREG(opened->info.st_mode))
    return fail(log_quoted(path.string()) + " is not a regular file");
  return std::exchange(file.fd, -1);
}

Result<void> create_private_dir(const std::filesystem::path& path, mode_t mode) {
  std::error_code ec;
  // A folder that already exists is not an error. Only the last component is then given `mode`;
  // any parents created keep the default mode.
  std::filesystem::create_directories(path, ec);
  if (ec)
    return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  if (::chmod(path.c_str(), mode) != 0)
    return fail(errno_text(errno));
  return {};
}

}  // namespace quillmar::support
