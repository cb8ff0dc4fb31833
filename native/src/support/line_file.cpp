/*
 * Writes and reads text files one line at a time over raw descriptors. LineFileWriter collects
 * lines in buffer_ and hands them to write_all in blocks of up to kBufferBytes, with a last flush
 * before the descriptor is closed on destruction, on close() or when the object is overwritten by
 * a move. LineFileReader reads the file in 64 KiB blocks and returns each line without its
 * newline, as a view either straight into its read buffer or, for a line split across reads, into
 * carry_. A returned view stays valid only until the next call to next(). Moved-from objects hold
 * descriptor -1, so their destructors close nothing.
 */
#include "support/line_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "support/files.h"

namespace quillmar::support {
namespace {

constexpr std::size_t kReadBufferBytes = 64 * 1024;

}  // namespace

LineFileWriter::LineFileWriter(int fd) : fd_(fd) {
  buffer_.reserve(kBufferBytes);
}

LineFileWriter::LineFileWriter(LineFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

LineFileWriter& LineFileWriter::operator=(LineFileWriter&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

LineFileWriter::~LineFileWriter() {
  close();
}

// Errors of the final flush are dropped; a caller who must know whether the last lines reached the
// file should call flush() first.
void LineFileWriter::close() {
  if (fd_ < 0)
    return;
  (void)flush();
  ::close(fd_);
  fd_ = -1;
}

Result<LineFileWriter> LineFileWriter::create(const std::filesystem::path& path) {
  // Creates or truncates the file, readable and writable by the owner only; O_CLOEXEC keeps the
  // descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(errno_text(errno));
  return LineFileWriter(fd);
}

Result<void> LineFileWriter::write_line(std::string_view line) {
  const std::size_t size = line.size() + 1;
  // Buffered lines are flushed first, so a long line written straight to the file still lands
  // after them and the order is kept.
  if (buffer_.size() + size > kBufferBytes) {
    if (auto flushed = flush(); !flushed)
      return flushed;
  }
  if (size > kBufferBytes) {
    // Too long for the buffer: straight to the file.
    if (auto written = write_all(fd_, line); !written)
      return written;
    return write_all(fd_, "\n");
  }
  buffer_.insert(buffer_.end(), line.begin(), line.end());
  buffer_.push_back('\n');
  return {};
}

Result<void> LineFileWriter::flush() {
  if (fd_ < 0 || buffer_.empty())
    return {};
  auto written = write_all(fd_, std::string_view(buffer_.data(), buffer_.size()));
  // What the file did not take is dropped with the failure, so that one bad write
  // cannot fail every later line.
  buffer_.clear();
  return written;
}

// The buffer is left uninitialised: only bytes read into it are ever looked at.
LineFileReader::LineFileReader(int fd)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kReadBufferBytes)) {}

LineFileReader::LineFileReader(LineFileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_),
      at_end_(other.at_end_),
      carry_(std::move(other.carry_)),
      carry_handed_out_(other.carry_handed_out_),
      overlong_(other.overlong_),
      consumed_(other.consumed_) {}

LineFileReader& LineFileReader::operator=(LineFileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    begin_ = other.begin_;
    end_ = other.end_;
    at_end_ = other.at_end_;
    carry_ = std::move(other.carry_);
    carry_handed_out_ = other.carry_handed_out_;
    overlong_ = other.overlong_;
    consumed_ = other.consumed_;
  }
  return *this;
}

LineFileReader::~LineFileReader() {
  if (fd_ >= 0)
    ::close(fd_);
}

Result<LineFileReader> LineFileReader::open(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd)
    return std::unexpected(std::move(fd.error()));
  return LineFileReader(*fd);
}

// A trailing carriage return is not counted against kMaxLineBytes, but it stays in the returned
// text. A line that was skipped or is still too long comes back as an empty view with overlong_
// set, and its bytes are dropped.
std::optional<std::string_view> LineFileReader::gathered(bool skipped) {
  std::string_view text = carry_;
  if (text.ends_with('\r'))
    text.remove_suffix(1);
  if (skipped || text.size() > kMaxLineBytes) {
    carry_.clear();
    overlong_ = true;
    return std::string_view();
  }
  carry_handed_out_ = true;
  return std::string_view(carry_);
}

Result<std::optional<std::string_view>> LineFileReader::next() {
  // A line handed out from carry_ stays intact until this point, so clearing waits for the next
  // call.
  if (carry_handed_out_) {
    carry_.clear();
    carry_handed_out_ = false;
  }
  overlong_ = false;
  // Once a line cannot be kept, its bytes are only looked through for its end.
  bool skipping = false;
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t length = feed ? static_cast<std::size_t>(feed - start) : available;
    // Fast path: a whole line already in the buffer with nothing carried is returned as a view
    // into the buffer, without copying.
    if (feed && carry_.empty() && !skipping) {
      begin_ += length + 1;
      consumed_ += length + 1;
      return std::optional<std::string_view>(std::string_view(start, length));
    }
    // While gathering, one byte beyond kMaxLineBytes is allowed for a possible carriage return;
    // past that, the bytes gathered so far are dropped and the rest of the line is only scanned
    // for its newline.
    if (!skipping && carry_.size() + length > kMaxLineBytes + 1) {
      skipping = true;
      carry_.clear();
    }
    if (!skipping)
      carry_.append(start, length);
    if (feed) {
      begin_ += length + 1;
      consumed_ += length + 1;
      return gathered(skipping);
    }
    consumed_ += available;
    begin_ = end_ = 0;
    // At the end of the file an unterminated last line is still returned; with nothing pending, an
    // empty optional marks the end.
    if (at_end_) {
      if (carry_.empty() && !skipping)
        return std::optional<std::string_view>();
      return gathered(skipping);
    }
    // Each read refills from the start of the buffer, because every earlier byte has been consumed
    // or copied into carry_. An interrupted read is retried, and a read of zero bytes sets
    // at_end_.
    const ssize_t n = ::read(fd_, buffer_.get(), kReadBufferBytes);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return fail(errno_text(errno));
    }
    end_ = static_cast<std::size_t>(n);
    at_end_ = n == 0;
  }
}

}  // namespace quillmar::support
