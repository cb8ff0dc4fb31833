/*
 * Uploads session logs to presigned storage in three steps: ask the backend for an upload address
 * and report id, stream a gzip file there with a PUT, and return the report id. Raid logs arrive
 * already compressed, and their file is removed once the storage answers. Key logs are first
 * counted, then compressed by parallel_gzip into a copy beside the buffer file. A scope guard
 * removes that copy on every return once it has been created. Upload names combine the zone or
 * dungeon, the key result and the current UTC time.
 */
#include "upload/session_log_upload.h"

#include <cerrno>
#include <ctime>
#include <functional>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/log_text.h"
#include "support/logging.h"
#include "support/parallel_gzip.h"
#include "upload/storage_put.h"

namespace quillmar::upload {
namespace {

namespace json = support::json;

// Shorter keys are not worth a report.
constexpr std::uint64_t kMinKeyLines = 100;

auto log() {
  return support::logger(support::targets::kApiClient);
}

// Only spaces are replaced; every other character stays. For example, "Zone A" becomes "Zone_A".
std::string underscored(std::string name) {
  for (auto& c : name) {
    if (c == ' ')
      c = '_';
  }
  return name;
}

// Milliseconds are floored to whole seconds, so times before the epoch round down. For example,
// 1500 ms gives 1 s, written "19700101_000001", while -1 ms gives -1 s, written "19691231_235959".
std::string compact_utc(std::int64_t utc_ms) {
  std::int64_t seconds = utc_ms / 1000;
  if (utc_ms % 1000 < 0)
    --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  // n is the number of characters written, without the terminator.
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &parts);
  return std::string(text, n);
}

// The request body is {"contentType":"application/gzip","fileName":...,"isPublic":...}. Transport
// and status failures share the text "Failed to get presigned URL", and the answer's data is read
// by decode_presign_data.
support::Result<PresignData> presign_upload(backend::ApiClient& client,
                                            const std::string& file_name, bool is_public) {
  json::Json body = json::Json::object();
  body["contentType"] = "application/gzip";
  body["fileName"] = file_name;
  body["isPublic"] = is_public;
  auto response = backend::send_checked(client, "POST", client.url("/api/realtime/presign-upload"),
                                        "Failed to get presigned URL",
                                        "Failed to get presigned URL", json::write(body));
  if (!response)
    return support::fail(std::move(response.error()));
  return backend::read_envelope<PresignData>(*response, "Failed to parse presign response",
                                             decode_presign_data);
}

// PUTs `length` bytes of the gzip file, streamed. A transport failure fails with
// "Failed to upload to S3" over it; `answered` runs once the storage has answered,
// whatever the status.
support::Result<void> put_gzip_file(backend::ApiClient& client, const std::string& url,
                                    const std::filesystem::path& path, std::uint64_t length,
                                    const std::function<void()>& answered) {
  // Bytes 0 to length of the file are streamed under the storage_put limits. The request ends on a
  // stall or a failed connect, never on total time.
  auto response = client.http.send(storage_put(url, support::FileRange{path, 0, length},
                                               {{"Content-Type", "application/gzip"}}));
  if (!response)
    return support::fail(std::move(response.error()).context("Failed to upload to S3"));
  // answered runs before the status is checked, so it also runs when the storage rejects the
  // upload. It does not run on a transport failure.
  answered();
  return backend::expect_success(*response, "Failed to upload to S3");
}

// Every error, including a file that is already gone, is ignored.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Compresses the key's lines, joined, into `copy`, which is created there and then:
// nothing else is ever written through that name. Fails with the system's error text;
// `created` tells whether the file there is this copy's.
support::Result<support::GzipTotals> compress_key_log(const KeyLog& key_log,
                                                      const std::filesystem::path& copy,
                                                      bool& created) {
  auto text = support::LogTextReader::open(key_log.header_lines, key_log.buffer_file,
                                           support::LineEnds::kBetween);
  if (!text)
    return support::fail(std::move(text.error()));
  // O_EXCL makes the open fail when anything already exists at the path, so an existing file is
  // never written over. created becomes true only after this succeeds, so such a file is also
  // never removed.
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return support::fail(support::errno_text(errno));
  created = true;
  // parallel_gzip pulls text in chunks through read and pushes compressed pieces to fd through
  // write_all.
  auto totals =
      support::parallel_gzip([&](std::span<char> out) { return text->read(out); },
                             [&](std::string_view piece) { return support::write_all(fd, piece); });
  // A failed close is reported only when compression succeeded; otherwise the compression error is
  // the one returned.
  if (::close(fd) != 0 && totals)
    return support::fail(support::errno_text(errno));
  return totals;
}

}  // namespace

// uploadUrl and reportId must both be strings; the first one that is missing or of the wrong type
// causes the failure.
support::Result<PresignData> decode_presign_data(const json::Json& data) {
  if (auto object = json::expect_object(data, "struct PresignData"); !object)
    return support::fail(std::move(object.error()));
  auto upload_url = json::field<std::string>(data, "uploadUrl");
  if (!upload_url)
    return support::fail(std::move(upload_url.error()));
  auto report_id = json::field<std::string>(data, "reportId");
  if (!report_id)
    return support::fail(std::move(report_id.error()));
  return PresignData{std::move(*upload_url), std::move(*report_id)};
}

// For example, "Zone A" at 1500 ms gives "raid_Zone_A_19700101_000001.txt.gz".
std::string raid_upload_name(const std::string& zone_name, std::int64_t utc_ms) {
  return "raid_" + underscored(zone_name) + "_" + compact_utc(utc_ms) + ".txt.gz";
}

// For example, "Dungeon B" at level 12, timed, at 0 ms gives
// "mplus_Dungeon_B_+12_timed_19700101_000000.txt.gz".
std::string mplus_upload_name(const std::string& dungeon_name, std::int32_t key_level, bool timed,
                              std::int64_t utc_ms) {
  return "mplus_" + underscored(dungeon_name) + "_+" + std::to_string(key_level) + "_" +
         (timed ? "timed" : "depleted") + "_" + compact_utc(utc_ms) + ".txt.gz";
}

std::string uncompressed_log_reason(std::string_view error) {
  return "Log could not be compressed (" + std::string(error) +
         ") - the game's combat log can be uploaded by hand";
}

// ".gz" is appended to the whole name, not put in place of its extension. For example,
// "/tmp/key.buf" gives "/tmp/key.buf.gz".
std::filesystem::path key_log_copy_path(const KeyLog& log) {
  std::filesystem::path copy = log.buffer_file;
  copy += ".gz";
  return copy;
}

// The presign request comes before the file is checked. A compressed file that cannot be stat'ed
// therefore fails only after the backend has issued a report id.
support::Result<std::string> upload_final_raid_log(backend::ApiClient& client,
                                                   support::Clock& clock,
                                                   const std::filesystem::path& compressed_path,
                                                   const std::string& zone_name, bool is_public) {
  log()->info("Uploading final raid log from compressed file: {}", compressed_path.string());
  const std::string name = raid_upload_name(zone_name, clock.now_utc_ms());
  auto presigned = presign_upload(client, name, is_public);
  if (!presigned)
    return support::fail(std::move(presigned.error()));

  struct stat info {};
  // stat supplies only the length to send; the file itself is streamed by the PUT.
  if (::stat(compressed_path.c_str(), &info) != 0) {
    return support::fail(
        support::Error(support::errno_text(errno)).context("Failed to read compressed file"));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  log()->info("Uploading {} bytes compressed data for report {}", size, presigned->report_id);
  // The compressed file is removed as soon as the storage answers, whether it accepts or rejects
  // the upload. A failed presign or stat, or a transport failure, leaves the file in place.
  auto stored = put_gzip_file(client, presigned->upload_url, compressed_path, size,
                              [&] { remove_quietly(compressed_path); });
  if (!stored)
    return support::fail(std::move(stored.error()));
  log()->info("Successfully uploaded final raid log, report ID: {}", presigned->report_id);
  return std::move(presigned->report_id);
}

support::Result<std::string> upload_mplus_log(backend::ApiClient& client, support::Clock& clock,
                                              const KeyLog& key_log,
                                              const std::string& dungeon_name,
                                              std::int32_t key_level, bool timed, bool is_public) {
  // This is the first of two passes over the buffer file. Only the line count is kept, to check
  // the minimum length.
  auto counted = support::count_log_lines(key_log.header_lines, key_log.buffer_file);
  if (!counted)
    return support::fail(std::move(counted.error()).context("Failed to read M+ log"));
  const std::uint64_t n = *counted;
  // For example, 99 lines fails with "Log too short (99 lines), skipping upload" before any file
  // is created or request sent.
  if (n < kMinKeyLines)
    return support::fail("Log too short (" + std::to_string(n) + " lines), skipping upload");
  log()->info("Uploading M+ log: {} +{} ({}) - {} lines", dungeon_name, key_level,
              timed ? "timed" : "depleted", n);

  // The copy is made before the backend hears of the upload: a copy that cannot be
  // made would leave a report without a log.
  const std::filesystem::path copy = key_log_copy_path(key_log);
  // The guard removes the copy on every return once it exists, success included, because the PUT
  // has finished by then. It holds a reference to copy, which is declared before the guard and so
  // outlives it.
  struct RemoveCopy {
    const std::filesystem::path& path;
    bool created = false;
    ~RemoveCopy() {
      if (created)
        remove_quietly(path);
    }
  } remove_copy{copy};
  // created is set inside compress_key_log right after the exclusive create. A failure during
  // compression therefore still removes the partial copy, while a failed create removes nothing.
  auto totals = compress_key_log(key_log, copy, remove_copy.created);
  if (!totals) {
    // The message is copied out first because the error is then moved into context.
    const std::string error = totals.error().message();
    return support::fail(std::move(totals.error()).context(uncompressed_log_reason(error)));
  }

  const std::string name = mplus_upload_name(dungeon_name, key_level, timed, clock.now_utc_ms());
  auto presigned = presign_upload(client, name, is_public);
  if (!presigned)
    return support::fail(std::move(presigned.error()));
  log()->info("Compressed {} bytes to {} bytes for report {}", totals->input_bytes,
              totals->output_bytes, presigned->report_id);
  // The length sent is the compressed size counted during compression. The callback is empty
  // because the guard removes the copy.
  auto stored = put_gzip_file(client, presigned->upload_url, copy, totals->output_bytes, [] {});
  if (!stored)
    return support::fail(std::move(stored.error()));
  log()->info("Successfully uploaded M+ log, report ID: {}", presigned->report_id);
  return std::move(presigned->report_id);
}

}  // namespace quillmar::upload
