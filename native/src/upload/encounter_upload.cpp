/*
 * Uploads one encounter's log lines to storage. The lines are joined with line feeds and gzipped
 * once. Each attempt then asks the backend for a presigned address, PUTs the compressed bytes
 * there and, on success, sends the storage key back to the backend. A failed presign or store
 * waits on the injected clock and retries with a fresh presign, up to kAttempts times. When every
 * attempt fails, the last error seen is what gets returned.
 */
#include "upload/encounter_upload.h"

#include <chrono>
#include <optional>

#include "support/gzip.h"
#include "support/logging.h"
#include "support/url.h"
#include "upload/storage_put.h"

namespace quillmar::upload {
namespace {

namespace json = support::json;

constexpr int kAttempts = 3;

auto log() {
  return support::logger(support::targets::kApiClient);
}

std::string join_lines(const std::vector<std::string>& lines) {
  // n lines need n - 1 separators and an empty list needs none, so the reserve is exact: ["ab",
  // "c"] gives 1 + 2 + 1 = 4 bytes, "ab\nc".
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const auto& line : lines)
    size += line.size();
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      joined.push_back('\n');
    joined.append(lines[i]);
  }
  return joined;
}

std::string session_url(const backend::ApiClient& client, const std::string& session_id,
                        std::string_view step) {
  // Builds /api/live-sessions/<id>/<step> on the client's base address, with the id passed through
  // encode_path_segment.
  return client.url("/api/live-sessions/" + support::encode_path_segment(session_id) + "/" +
                    std::string(step));
}

support::Result<EncounterPresign> presign(backend::ApiClient& client, const std::string& session_id,
                                          std::int32_t encounter_idx) {
  json::Json body = json::Json::object();
  body["encounterIdx"] = encounter_idx;
  // The same text serves as both message arguments of send_checked. read_envelope then hands the
  // answer's data to decode_encounter_presign.
  auto response = backend::send_checked(
      client, "POST", session_url(client, session_id, "presign-encounter"),
      "Failed to get presigned URL", "Failed to get presigned URL", json::write(body));
  if (!response)
    return support::fail(std::move(response.error()));
  return backend::read_envelope<EncounterPresign>(*response, "Failed to parse presign response",
                                                  decode_encounter_presign);
}

// Tells the backend where the encounter is; its failures are only logged.
void notify_uploaded(backend::ApiClient& client, const std::string& session_id,
                     std::int32_t encounter_idx, const std::string& s3_key) {
  json::Json body = json::Json::object();
  body["encounterIdx"] = encounter_idx;
  body["s3Key"] = s3_key;
  auto response = support::with_context(
      client.send_authorized("POST", session_url(client, session_id, "encounter-uploaded"),
                             json::write(body)),
      "Failed to notify encounter uploaded");
  // A transport failure and a non-success status are logged separately. Neither is returned, so an
  // upload that was already stored still counts as successful.
  if (!response) {
    log()->warn("Failed to notify backend of upload: {}", response.error().message());
  } else if (auto ok = backend::expect_success(*response, "Failed to notify encounter uploaded");
             !ok) {
    log()->warn("{}", ok.error().message());
  }
}

// Before attempt k + 1 (k = 1, 2): 2^(k-1) seconds. None after the last attempt.
bool wait_before_retry(support::Clock& clock, int attempt, std::string_view what) {
  if (attempt >= kAttempts)
    return false;
  // Attempt 1 waits 1 s and attempt 2 waits 2 s. Attempt 3 returns false before any wait, so the
  // loop breaks with no final sleep.
  const auto seconds = 1 << (attempt - 1);
  log()->info("{} {}s...", what, seconds);
  clock.sleep_for(std::chrono::seconds(seconds));
  return true;
}

}  // namespace

support::Result<EncounterPresign> decode_encounter_presign(const json::Json& data) {
  // The object check comes first, so an answer that is not an object fails with that message
  // rather than a missing-field one.
  if (auto object = json::expect_object(data, "struct PresignResponse"); !object)
    return support::fail(std::move(object.error()));
  auto upload_url = json::field<std::string>(data, "uploadUrl");
  if (!upload_url)
    return support::fail(std::move(upload_url.error()));
  auto s3_key = json::field<std::string>(data, "s3Key");
  if (!s3_key)
    return support::fail(std::move(s3_key.error()));
  return EncounterPresign{std::move(*upload_url), std::move(*s3_key)};
}

support::Result<std::string> upload_encounter(backend::ApiClient& client, support::Clock& clock,
                                              const std::string& session_id,
                                              std::int32_t encounter_idx,
                                              const std::string& encounter_name,
                                              const std::vector<std::string>& lines) {
  log()->info("Uploading encounter {} ({}) with {} lines", encounter_idx, encounter_name,
              lines.size());
  // Compression happens once, outside the retry loop, so every attempt sends the same bytes.
  std::string compressed;
  std::size_t joined_size = 0;
  {
    // The joined text lives only until it is compressed.
    const std::string joined = join_lines(lines);
    joined_size = joined.size();
    auto packed = support::gzip_bytes(joined);
    if (!packed)
      return support::fail(std::move(packed.error()));
    compressed = std::move(*packed);
  }
  log()->info("Compressed {} bytes to {} bytes", joined_size, compressed.size());

  // Holds the error of the most recent failed step. Each failure overwrites it, so a full failure
  // returns the last attempt's error.
  support::Error last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Each attempt asks for a fresh presigned address rather than reusing the previous one; a
    // presign failure skips the store and goes straight to the wait.
    auto presigned = presign(client, session_id, encounter_idx);
    if (!presigned) {
      log()->warn("Failed to get presigned URL (attempt {}): {}", attempt,
                  presigned.error().message());
      last_error = std::move(presigned.error());
      if (!wait_before_retry(clock, attempt, "Retrying in"))
        break;
      continue;
    }

    // The PUT goes through client.http.send directly rather than the backend's send_authorized,
    // with gzip content headers.
    auto stored = client.http.send(
        storage_put(presigned->upload_url, compressed,
                    {{"Content-Type", "application/gzip"}, {"Content-Encoding", "gzip"}}));
    if (!stored) {
      log()->warn("S3 upload request failed (attempt {}): {}", attempt, stored.error().message());
      last_error = std::move(stored.error());
    } else if (auto ok = backend::expect_success(*stored, "S3 upload failed"); !ok) {
      log()->warn("S3 upload failed (attempt {}): HTTP {} - {}", attempt,
                  support::status_text(stored->status), backend::error_body_text(*stored));
      last_error = std::move(ok.error());
    } else {
      // Notification happens only after a successful store and cannot turn the result into a
      // failure.
      notify_uploaded(client, session_id, encounter_idx, presigned->s3_key);
      log()->info("Successfully uploaded encounter {} to {} (attempt {})", encounter_idx,
                  presigned->s3_key, attempt);
      return std::move(presigned->s3_key);
    }
    if (!wait_before_retry(clock, attempt, "Retrying upload in"))
      break;
  }
  // Reached only after the final attempt breaks the loop, with last_error holding that attempt's
  // error.
  return support::fail(std::move(last_error));
}

}  // namespace quillmar::upload
