#include "watcher/session_buffer.h"

#include <system_error>

#include "support/gzip.h"
#include "support/logging.h"
#include "support/utf8.h"
#include "watcher/calendar.h"

namespace quillmar::watcher {
namespace {

// Lines are handed to the compressor in slices of this size rather than one by one.
constexpr std::size_t kCompressSliceBytes = 64 * 1024;
constexpr std::int64_t kMaxNameAttempts = 1000;

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void flush_quietly(SessionBuffer& buffer) {
  if (buffer.writer)
    (void)buffer.writer->flush();
}

support::Result<std::filesystem::path> temp_file(BufferFiles files, const std::string& name) {
  auto folder = files.temp_dir.get();
  if (!folder)
    return std::unexpected(std::move(folder.error()));
  return *folder / name;
}

// Streams the buffer file into the compressor, skipping lines that are not valid
// UTF-8. Gives the message to log on failure.
std::optional<std::string> compress_lines(const std::filesystem::path& source,
                                          support::GzipFileWriter& gz) {
  auto reader = LineFileReader::open(source);
  if (!reader)
    return "Failed to open temp file for compression: " + reader.error().message();
  std::string slice;
  slice.reserve(kCompressSliceBytes + 4096);
  const auto write_slice = [&]() -> bool {
    const bool ok = slice.empty() || gz.write(slice).has_value();
    slice.clear();
    return ok;
  };
  for (;;) {
    auto line = reader->next();
    if (!line)
      return "Failed to read temp file for compression: " + line.error().message();
    if (!*line)
      break;
    if (!support::is_valid_utf8(**line))
      continue;
    slice.append(**line);
    slice.push_back('\n');
    if (slice.size() >= kCompressSliceBytes && !write_slice())
      return "Failed to write line to gz file";
  }
  if (!write_slice())
    return "Failed to write line to gz file";
  return std::nullopt;
}

bool holds_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A new file for a compressed copy, named after the present millisecond. A copy made
// earlier in the same millisecond may still wait for its upload: the next free
// millisecond names this one instead of overwriting it. (Copies are made one at a
// time, under the session-state lock.)
support::Result<std::pair<std::filesystem::path, support::GzipFileWriter>> new_compressed_copy(
    BufferFiles files) {
  const std::int64_t now = files.clock.now_utc_ms();
  std::int64_t millis = now;
  for (;;) {
    auto path = temp_file(files, "quillmar_upload_" + format_utc_compact(millis, true) + ".gz");
    if (!path)
      return std::unexpected(std::move(path.error()));
    if (holds_regular_file(*path) && millis - now < kMaxNameAttempts) {
      ++millis;
      continue;
    }
    auto gz = support::GzipFileWriter::create(*path);
    if (!gz)
      return std::unexpected(std::move(gz.error()));
    return std::pair{std::move(*path), std::move(*gz)};
  }
}

}  // namespace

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
    return;
  }
  log()->info("Created buffer temp file: {}", support::log_quoted(path->string()));
  auto writer = LineFileWriter::create(*path);
  if (writer)
    buffer.writer.emplace(std::move(*writer));
  else
    log()->error("Failed to create buffer file: {}", writer.error().message());
  buffer.temp_path = std::move(*path);
  buffer.line_count = 0;
}

void write_buffer_line(SessionBuffer& buffer, std::string_view line) {
  if (!buffer.writer)
    return;
  if (auto written = buffer.writer->write_line(line); !written) {
    log()->error("Failed to write to buffer: {}", written.error().message());
    return;
  }
  ++buffer.line_count;
}

std::vector<std::string> read_buffer_lines(SessionBuffer& buffer) {
  flush_quietly(buffer);
  std::vector<std::string> lines = buffer.header_lines;
  if (!buffer.temp_path)
    return lines;
  lines.reserve(lines.size() + buffer.line_count);
  // A missing file fails to open like any other: the header lines alone.
  auto reader = LineFileReader::open(*buffer.temp_path);
  if (!reader)
    return lines;
  for (;;) {
    auto line = reader->next();
    if (!line || !*line)
      break;
    if (support::is_valid_utf8(**line))
      lines.emplace_back(**line);
  }
  return lines;
}

std::optional<std::filesystem::path> compress_session_buffer(SessionBuffer& buffer,
                                                             BufferFiles files) {
  flush_quietly(buffer);
  auto made = new_compressed_copy(files);
  if (!made) {
    log()->error("Failed to create gz temp file: {}", made.error().message());
    return std::nullopt;
  }
  auto& [path, gz] = *made;
  for (const auto& header : buffer.header_lines) {
    if (!gz.write(header) || !gz.write("\n")) {
      log()->error("Failed to write header to gz file");
      return std::nullopt;
    }
  }
  if (buffer.temp_path && file_exists(*buffer.temp_path)) {
    if (auto failure = compress_lines(*buffer.temp_path, gz)) {
      log()->error("{}", *failure);
      return std::nullopt;
    }
  }
  if (auto finished = gz.finish(); !finished) {
    log()->error("Failed to finish gz compression: {}", finished.error().message());
    return std::nullopt;
  }
  return std::move(path);
}

void cleanup_session_buffer(SessionBuffer& buffer) {
  buffer.writer.reset();
  if (buffer.temp_path) {
    std::error_code ignored;  // a file already gone is no failure either
    std::filesystem::remove(*buffer.temp_path, ignored);
  }
  buffer.temp_path.reset();
  buffer.line_count = 0;
}

}  // namespace quillmar::watcher
