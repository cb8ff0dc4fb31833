/*
 * Reads complete lines from a file that may still be growing. It reads with pread from a tracked
 * offset into a buffer that keeps an unfinished last line at its front. next returns a view into
 * that buffer, valid until the next call. An unfinished last line is never returned, and once the
 * end of the file is reached every call returns none until start_at. Lines longer than
 * kMaxLineBytes, measured after a trailing CR is dropped, are logged and skipped without being
 * kept. The reader owns its descriptor; a moved-from reader holds -1.
 */
#include "watcher/appended_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/line_file.h"
#include "support/logging.h"

namespace quillmar::watcher {
namespace {

void warn_overlong(std::uint64_t line_start) {
  support::logger(support::targets::kLogWatcher)
      ->warn("Skipping a line longer than {} bytes at position {}", support::kMaxLineBytes,
             line_start);
}

}  // namespace

// The buffer starts at kBufferBytes and grows only when a single unfinished line fills it.
AppendedLines::AppendedLines(int fd)
    : fd_(fd), buffer_(std::make_unique<char[]>(kBufferBytes)), capacity_(kBufferBytes) {}

// The descriptor is taken and replaced with -1 in other, so only one of the two objects closes it.
AppendedLines::AppendedLines(AppendedLines&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_),
      begin_(other.begin_),
      scanned_(other.scanned_),
      end_(other.end_),
      next_read_(other.next_read_),
      consumed_(other.consumed_),
      at_end_(other.at_end_),
      skipping_(other.skipping_) {}

// The current descriptor is closed before another is taken, and self-assignment changes nothing.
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
    skipping_ = other.skipping_;
  }
  return *this;
}

AppendedLines::~AppendedLines() {
  if (fd_ >= 0)
    ::close(fd_);
}

support::Result<AppendedLines> AppendedLines::open(const std::filesystem::path& path) {
  auto fd = support::open_regular_file(path);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  return AppendedLines(*fd);
}

// The size is read from the descriptor now, independent of the read position.
support::Result<std::uint64_t> AppendedLines::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0)
    return support::fail(support::errno_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

// consumed_ counts bytes handed out or skipped, and next_read_ is where pread continues; both
// start at position, and the buffer is emptied. inside_overlong_line lets a caller resume in the
// middle of a line being skipped.
void AppendedLines::start_at(std::uint64_t position, bool inside_overlong_line) {
  begin_ = scanned_ = end_ = 0;
  next_read_ = consumed_ = position;
  at_end_ = false;
  skipping_ = inside_overlong_line;
}

support::Result<std::optional<std::string_view>> AppendedLines::next() {
  for (;;) {
    char* const start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    // The first scanned_ bytes after begin_ are already known to hold no line feed, so memchr
    // starts after them instead of rescanning after every refill.
    const auto* feed =
        static_cast<const char*>(std::memchr(start + scanned_, '\n', available - scanned_));
    if (skipping_) {
      // Up to its line feed, the bytes are the overlong line's: counted, never kept.
      const std::size_t skipped = feed ? static_cast<std::size_t>(feed - start) + 1 : available;
      begin_ += skipped;
      consumed_ += skipped;
      scanned_ = 0;
      skipping_ = feed == nullptr;
      if (feed)
        continue;
    } else if (feed) {
      // line_start is the line's file offset, used only in the warning.
      const std::uint64_t line_start = consumed_;
      std::size_t length = static_cast<std::size_t>(feed - start);
      begin_ += length + 1;
      scanned_ = 0;
      consumed_ += length + 1;
      // A trailing CR is dropped before the length check, so "ab\r\n" gives "ab", and a line of
      // kMaxLineBytes plus CR LF is still kept.
      if (length > 0 && start[length - 1] == '\r')
        --length;
      if (length > support::kMaxLineBytes) {
        warn_overlong(line_start);
        continue;
      }
      return std::optional<std::string_view>(std::string_view(start, length));
    } else if (available > support::kMaxLineBytes + 1) {
      // Longer than any line kept, even if a carriage return comes last: skipped from
      // here on, and the buffer is free again.
      warn_overlong(consumed_);
      skipping_ = true;
      begin_ += available;
      consumed_ += available;
      scanned_ = 0;
    } else {
      // Records how far the search has reached, so the next search starts there.
      scanned_ = available;
    }
    // At the end of the file, any partial line stays buffered and is not returned.
    if (at_end_)
      return std::optional<std::string_view>();

    // Keep the unfinished line at the front and fill the rest.
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // The buffer is full here only when begin_ is 0, that is, when one unfinished line fills it;
    // its size then doubles up to the cap.
    if (end_ == capacity_) {
      // At most the longest line kept and its CR LF: a longer one is skipped above.
      const std::size_t larger_capacity = std::min(capacity_ * 2, support::kMaxLineBytes + 2);
      auto larger = std::make_unique<char[]>(larger_capacity);
      std::memcpy(larger.get(), buffer_.get(), end_);
      buffer_ = std::move(larger);
      capacity_ = larger_capacity;
    }
    // pread reads at next_read_ and does not use or move the descriptor's file offset.
    const ssize_t n =
        ::pread(fd_, buffer_.get() + end_, capacity_ - end_, static_cast<off_t>(next_read_));
    if (n < 0) {
      // An interrupted read is retried.
      if (errno == EINTR)
        continue;
      return support::fail(support::errno_text(errno));
    }
    if (n == 0) {
      // The loop runs once more so that any complete lines still buffered are returned before none
      // is.
      at_end_ = true;
      continue;
    }
    end_ += static_cast<std::size_t>(n);
    next_read_ += static_cast<std::uint64_t>(n);
  }
}

}  // namespace quillmar::watcher
