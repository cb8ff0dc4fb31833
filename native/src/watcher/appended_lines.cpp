#include "watcher/appended_lines.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"

namespace quillmar::watcher {

AppendedLines::AppendedLines(int fd)
    : fd_(fd), buffer_(std::make_unique<char[]>(kBufferBytes)), capacity_(kBufferBytes) {}

AppendedLines::AppendedLines(AppendedLines&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      begin_(other.begin_),
      scanned_(other.scanned_),
      end_(other.end_),
      next_read_(other.next_read_),
      consumed_(other.consumed_),
      at_end_(other.at_end_) {}

AppendedLines& AppendedLines::operator=(AppendedLines&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
    begin_ = other.begin_;
    scanned_ = other.scanned_;
    end_ = other.end_;
    next_read_ = other.next_read_;
    consumed_ = other.consumed_;
    at_end_ = other.at_end_;
  }
  return *this;
}

AppendedLines::~AppendedLines() {
  if (fd_ >= 0)
    ::close(fd_);
}

support::Result<AppendedLines> AppendedLines::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return support::fail(support::errno_text(errno));
  return AppendedLines(fd);
}

support::Result<std::uint64_t> AppendedLines::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0)
    return support::fail(support::errno_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

void AppendedLines::start_at(std::uint64_t position) {
  begin_ = scanned_ = end_ = 0;
  next_read_ = consumed_ = position;
  at_end_ = false;
}

support::Result<std::optional<std::string_view>> AppendedLines::next() {
  for (;;) {
    char* const start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    if (const auto* feed =
            static_cast<const char*>(std::memchr(start + scanned_, '\n', available - scanned_))) {
      std::size_t length = static_cast<std::size_t>(feed - start);
      begin_ += length + 1;
      scanned_ = 0;
      consumed_ += length + 1;
      if (length > 0 && start[length - 1] == '\r')
        --length;
      return std::optional<std::string_view>(std::string_view(start, length));
    }
    scanned_ = available;
    if (at_end_)
      return std::optional<std::string_view>();

    // Keep the unfinished line at the front and fill the rest.
    if (begin_ > 0) {
      std::memmove(buffer_.get(), start, available);
      begin_ = 0;
      end_ = available;
    }
    if (end_ == capacity_) {
      auto larger = std::make_unique<char[]>(capacity_ * 2);
      std::memcpy(larger.get(), buffer_.get(), end_);
      buffer_ = std::move(larger);
      capacity_ *= 2;
    }
    const ssize_t n =
        ::pread(fd_, buffer_.get() + end_, capacity_ - end_, static_cast<off_t>(next_read_));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return support::fail(support::errno_text(errno));
    }
    if (n == 0) {
      at_end_ = true;
      continue;
    }
    end_ += static_cast<std::size_t>(n);
    next_read_ += static_cast<std::uint64_t>(n);
  }
}

}  // namespace quillmar::watcher
