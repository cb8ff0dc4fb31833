#include "watcher/session_buffer.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "support/files.h"
#include "support/log_text.h"
#include "support/logging.h"
#include "support/parallel_gzip.h"
#include "support/utf8.h"
#include "watcher/calendar.h"

namespace quillmar::watcher {
namespace {

// The compressed copy is written in pieces of this size.
constexpr std::size_t kCopyWriteBufferBytes = 64 * 1024;
// How many later milliseconds a handed-over file may be named after.
constexpr std::int64_t kMaxNameAttempts = 1000;

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// The first loss is the one the user is told of.
void note_lost(SessionBuffer& buffer, const std::string& error) {
  if (!buffer.lost_write)
    buffer.lost_write = error;
}

// Writes out what the writer holds; lines it could not write are lost.
void flush_noting_loss(SessionBuffer& buffer) {
  if (!buffer.writer)
    return;
  if (auto flushed = buffer.writer->flush(); !flushed) {
    log()->error("Failed to write to buffer: {}", flushed.error().message());
    note_lost(buffer, flushed.error().message());
  }
}

support::Result<std::filesystem::path> temp_file(BufferFiles files, const std::string& name) {
  auto folder = files.temp_dir.get();
  if (!folder)
    return std::unexpected(std::move(folder.error()));
  return *folder / name;
}

// Why a compressed copy could not be made: the step that failed (what the log says)
// and the system's error text (what the user is told).
struct CopyFailure {
  std::string step;
  std::string error;
};

// Compresses the header lines and the file's valid lines into the open copy through a
// write buffer.
std::optional<CopyFailure> compress_into(const std::vector<std::string>& header_lines,
                                         const std::optional<std::filesystem::path>& file, int fd) {
  // Without a file the copy holds the header lines alone.
  auto text = support::LogTextReader::open(header_lines, file, support::LineEnds::kAfterEach);
  if (!text)
    return CopyFailure{"Failed to open temp file for compression", text.error().message()};
  bool read_failed = false;
  bool write_failed = false;
  std::string pending;
  pending.reserve(kCopyWriteBufferBytes);
  auto compressed = support::parallel_gzip(
      [&](std::span<char> out) {
        auto got = text->read(out);
        read_failed = !got;
        return got;
      },
      [&](std::string_view piece) -> support::Result<void> {
        support::Result<void> written;
        if (pending.size() + piece.size() > kCopyWriteBufferBytes) {
          written = support::write_all(fd, pending);
          pending.clear();
        }
        if (written && piece.size() >= kCopyWriteBufferBytes)
          written = support::write_all(fd, piece);
        else if (written)
          pending.append(piece);
        write_failed = !written;
        return written;
      });
  if (!compressed && read_failed)
    return CopyFailure{"Failed to read temp file for compression", compressed.error().message()};
  if (!compressed && write_failed)
    return CopyFailure{"Failed to write line to gz file", compressed.error().message()};
  if (!compressed)
    return CopyFailure{"Failed to finish gz compression", compressed.error().message()};
  if (auto written = support::write_all(fd, pending); !written)
    return CopyFailure{"Failed to finish gz compression", written.error().message()};
  return std::nullopt;
}

// Hands a file over in `folder` under "quillmar_upload_<milliseconds><suffix>": `make`
// creates the file at the path it is given and answers false with errno EEXIST when the
// name is taken. A file made earlier in the same millisecond may still wait for its
// upload, so the next free millisecond names this one instead of overwriting it.
template <class Make>
support::Result<std::filesystem::path> hand_over(const std::filesystem::path& folder,
                                                 const support::Clock& clock,
                                                 std::string_view suffix, Make make) {
  const std::int64_t now = clock.now_utc_ms();
  for (std::int64_t millis = now;; ++millis) {
    auto path =
        folder / ("quillmar_upload_" + format_utc_compact(millis, true) + std::string(suffix));
    if (make(path))
      return path;
    if (errno != EEXIST || millis - now >= kMaxNameAttempts)
      return support::fail(support::errno_text(errno));
  }
}

// Renames `from` to `to` unless something is at `to` (errno EEXIST then). Where the
// file system cannot rename so (EINVAL), a hard link, which never replaces either, and
// the old name's removal do the same.
bool move_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL || ::link(from.c_str(), to.c_str()) != 0)
    return false;
  if (::unlink(from.c_str()) == 0)
    return true;
  const int error = errno;
  ::unlink(to.c_str());
  errno = error;
  return false;
}

}  // namespace

std::string incomplete_log_reason(std::string_view error) {
  return "Log incomplete (" + std::string(error) +
         ") - the game's combat log can be uploaded by hand";
}

std::string_view buffer_kind_text(BufferKind kind) {
  switch (kind) {
    case BufferKind::kMythicPlus:
      return "mplus";
    case BufferKind::kEncounter:
      return "encounter";
    case BufferKind::kRaid:
      return "raid";
  }
  return "raid";
}

void create_session_buffer(SessionBuffer& buffer, BufferKind kind, BufferFiles files) {
  cleanup_session_buffer(buffer);
  const std::string name = "quillmar_" + std::string(buffer_kind_text(kind)) + "_" +
                           format_utc_compact(files.clock.now_utc_ms(), false) + ".log";
  auto path = temp_file(files, name);
  if (!path) {
    // Without the folder there is no path to keep: the buffer stays empty.
    log()->error("Failed to create buffer file: {}", path.error().message());
    note_lost(buffer, path.error().message());
    return;
  }
  log()->info("Created buffer temp file: {}", support::log_quoted(path->string()));
  auto writer = support::LineFileWriter::create(*path);
  if (writer) {
    buffer.writer.emplace(std::move(*writer));
  } else {
    log()->error("Failed to create buffer file: {}", writer.error().message());
    note_lost(buffer, writer.error().message());
  }
  buffer.temp_path = std::move(*path);
  buffer.line_count = 0;
}

void write_buffer_line(SessionBuffer& buffer, std::string_view line) {
  if (!buffer.writer)
    return;
  if (auto written = buffer.writer->write_line(line); !written) {
    log()->error("Failed to write to buffer: {}", written.error().message());
    note_lost(buffer, written.error().message());
    return;
  }
  ++buffer.line_count;
}

std::vector<std::string> read_buffer_lines(SessionBuffer& buffer) {
  flush_noting_loss(buffer);
  std::vector<std::string> lines = buffer.header_lines;
  if (!buffer.temp_path)
    return lines;
  lines.reserve(lines.size() + buffer.line_count);
  // A missing file fails to open like any other: the header lines alone.
  auto reader = support::LineFileReader::open(*buffer.temp_path);
  if (!reader)
    return lines;
  for (;;) {
    auto line = reader->next();
    if (!line || !*line)
      break;
    if (!reader->overlong() && support::is_valid_utf8(**line))
      lines.emplace_back(**line);
  }
  return lines;
}

std::optional<std::filesystem::path> compress_session_buffer(SessionBuffer& buffer,
                                                             BufferFiles files) {
  flush_noting_loss(buffer);
  auto folder = files.temp_dir.get();
  if (!folder) {
    log()->error("Failed to create gz temp file: {}", folder.error().message());
    return std::nullopt;
  }
  auto copy = compress_log_file(buffer.header_lines, buffer.temp_path, *folder, files.clock);
  if (!copy)
    return std::nullopt;
  return std::move(*copy);
}

support::Result<std::filesystem::path> compress_log_file(
    const std::vector<std::string>& header_lines, const std::optional<std::filesystem::path>& file,
    const std::filesystem::path& folder, const support::Clock& clock) {
  int fd = -1;
  // Created only where nothing is: copies made at once, or one still waiting for its
  // upload, never share a file, and nothing planted under the name is written through.
  auto path = hand_over(folder, clock, ".gz", [&](const std::filesystem::path& at) {
    fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0;
  });
  if (!path) {
    log()->error("Failed to create gz temp file: {}", path.error().message());
    return support::fail(std::move(path.error()));
  }
  auto failure = compress_into(header_lines, file, fd);
  if (::close(fd) != 0 && !failure)
    failure = CopyFailure{"Failed to finish gz compression", support::errno_text(errno)};
  if (failure) {
    log()->error("{}: {}", failure->step, failure->error);
    // A cut-off copy is of no use to anyone, and it fills a folder that may be full.
    ::unlink(path->c_str());
    return support::fail(std::move(failure->error));
  }
  return std::move(*path);
}

std::optional<std::filesystem::path> take_session_buffer_file(SessionBuffer& buffer,
                                                              BufferFiles files) {
  // Closing would drop a failure of the last flush.
  flush_noting_loss(buffer);
  buffer.writer.reset();
  if (!buffer.temp_path)
    return std::nullopt;
  std::filesystem::path taken = std::move(*buffer.temp_path);
  buffer.temp_path.reset();
  buffer.line_count = 0;
  // A buffer file that was never made hands over a name with nothing behind it.
  auto renamed = hand_over(
      taken.parent_path(), files.clock, ".log",
      [&](const std::filesystem::path& at) { return move_aside(taken, at) || errno == ENOENT; });
  if (renamed)
    return std::move(*renamed);
  // Left under its old name, it would be truncated by a buffer made again within the
  // same second, and its upload would take the new session's lines: the log is given up
  // as one that lost its lines, and the name freed.
  log()->error("Failed to hand over buffer file: {}", renamed.error().message());
  note_lost(buffer, renamed.error().message());
  std::error_code ignored;
  std::filesystem::remove(taken, ignored);
  return std::nullopt;
}

void cleanup_session_buffer(SessionBuffer& buffer) {
  buffer.writer.reset();
  buffer.lost_write.reset();
  if (buffer.temp_path) {
    std::error_code ignored;  // a file already gone is no failure either
    std::filesystem::remove(*buffer.temp_path, ignored);
  }
  buffer.temp_path.reset();
  buffer.line_count = 0;
}

}  // namespace quillmar::watcher
