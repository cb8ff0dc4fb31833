#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/private_temp_dir.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/line_file.h"

namespace quillmar::watcher {

enum class BufferKind { kMythicPlus, kEncounter, kRaid };

// "mplus", "encounter", "raid": the kind as it appears in the buffer's file name.
std::string_view buffer_kind_text(BufferKind kind);

// Where buffer files and compressed copies go, and the clock that names them.
struct BufferFiles {
  platform::PrivateTempDir& temp_dir;
  const support::Clock& clock;
};

// The lines of one running session, kept in a temporary file rather than in memory.
// States: empty (no path), recording (path and writer), broken (path, no writer: the
// file could not be made). Not thread-safe: the watcher keeps each buffer behind its
// own mutex, held for the whole of each operation below.
struct SessionBuffer {
  // The log header every copy handed out begins with; never written to the file and
  // never counted.
  std::vector<std::string> header_lines;
  std::optional<std::filesystem::path> temp_path;
  std::optional<support::LineFileWriter> writer;
  std::uint64_t line_count = 0;
  // Why the file lost lines since the buffer was made (a full disk, an I/O error): the
  // first failed creation, write or flush, as its error text. Such a log is never
  // uploaded as if whole. Kept when the file is handed over, until the next creation.
  std::optional<std::string> lost_write;
};

// What the user is told of a log whose buffer lost lines, after the error text.
std::string incomplete_log_reason(std::string_view error);

// Starts afresh: the previous file is deleted, and a new one named
// "quillmar_<kind>_<%Y%m%d_%H%M%S>.log" is made in the temporary folder (the same
// name within one second is truncated and reused). A file that cannot be made counts
// as lost lines.
void create_session_buffer(SessionBuffer& buffer, BufferKind kind, BufferFiles files);
// Appends one line (without its line end); without a writer nothing happens. A failed
// write, or a failed flush of the lines before it, is noted in `lost_write`.
void write_buffer_line(SessionBuffer& buffer, std::string_view line);
// The header lines, then every buffered line; lines that are not valid UTF-8 are
// skipped. Writing may go on afterwards.
std::vector<std::string> read_buffer_lines(SessionBuffer& buffer);
// A gzip copy (one member, level 6) of the header lines and the buffered lines, each
// ended by a line feed, named "quillmar_upload_<%Y%m%d_%H%M%S><millis>.gz" and created
// only where nothing is (a taken name moves on to the next millisecond). Streams the
// file; lines that are not valid UTF-8 are skipped. Failures are logged with the
// system's error text and give nullopt, a copy cut off removed; the buffer is left as
// it was.
std::optional<std::filesystem::path> compress_session_buffer(SessionBuffer& buffer,
                                                             BufferFiles files);
// The same copy made from a buffer file handed over earlier (take_session_buffer_file),
// in `folder`: no buffer and no lock is needed, so a session's log is compressed after
// its end without holding anything up. A failure is logged as above and given as the
// system's error text alone (what the user is told).
support::Result<std::filesystem::path> compress_log_file(
    const std::vector<std::string>& header_lines, const std::optional<std::filesystem::path>& file,
    const std::filesystem::path& folder, const support::Clock& clock);
// Hands the buffer's file over to a new owner (a session's upload), who deletes it: the
// writer is flushed (a failure noted in `lost_write`) and closed, the file renamed to
// "quillmar_upload_<%Y%m%d_%H%M%S><millis>.log" (so that a buffer made again within the
// same second cannot truncate it), and the buffer left empty with its header lines.
// Gives the new path (no file there when the buffer's file was never made), or nullopt
// when the buffer had no path. A file that cannot be renamed is deleted and its error
// noted in `lost_write`, with nullopt: its lines are lost to the upload.
std::optional<std::filesystem::path> take_session_buffer_file(SessionBuffer& buffer,
                                                              BufferFiles files);
// Closes and deletes the file and forgets lost lines; the header lines stay.
void cleanup_session_buffer(SessionBuffer& buffer);

}  // namespace quillmar::watcher
