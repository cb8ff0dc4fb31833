#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/clock.h"
#include "support/error.h"
#include "support/guarded.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/runtime.h"

namespace quillmar::upload {

enum class UploadStatus { kQueued, kRequesting, kUploading, kComplete, kFailed, kCancelled };

// "queued", "requesting", "uploading", "complete", "failed", "cancelled".
std::string_view status_word(UploadStatus status);

// The progress record of one manual upload.
struct UploadProgress {
  std::string upload_id;
  // Empty until the backend names the report.
  std::string report_id;
  std::string file_name;
  std::uint64_t bytes_uploaded = 0;
  // The file's size when the upload started.
  std::uint64_t total_bytes = 0;
  double progress_percent = 0;
  UploadStatus status = UploadStatus::kQueued;
  std::optional<std::string> error_message;

  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

// The record as the pages get it: snake_case keys in declaration order.
support::json::Ordered to_json(const UploadProgress& record);

// One record per upload since the process started; records are replaced, never
// removed. Lists them in the order their uploads started.
class UploadsTable {
 public:
  // Inserts the record, or replaces the one stored under its upload id.
  void store(const UploadProgress& record);
  UploadProgress* find(std::string_view upload_id);
  const std::vector<UploadProgress>& records() const { return records_; }

 private:
  std::vector<UploadProgress> records_;
  std::unordered_map<std::string, std::size_t> index_;
};

using TokenSlot = support::Shared<std::optional<std::string>>;

// The uploader of files chosen by hand: its own token copy (never refreshed), the
// uploads table and its own HTTP client. Lock order: the FileUploader before one inner
// lock (the token slot or the uploads table), never two inner locks at once. The
// multipart part tasks reach the uploads table through its own handle, without the
// FileUploader.
struct FileUploader {
  TokenSlot token;
  support::Shared<UploadsTable> uploads;
  support::HttpClient http;
  std::string base_url;

  FileUploader(support::HttpClient client, std::string api_base_url)
      : token(support::make_shared_guarded<std::optional<std::string>>()),
        uploads(support::make_shared_guarded<UploadsTable>()),
        http(std::move(client)),
        base_url(std::move(api_base_url)) {}

  // Any text counts as a token, the empty one included.
  void set_auth_token(std::string value);
  // "No access token available" while the slot has never been filled.
  support::Result<std::string> get_token() const;
  void store_upload_progress(const UploadProgress& record);

  // The base address followed by `path`.
  std::string url(std::string_view path) const { return base_url + std::string(path); }
};

// What uploads run on besides the uploader: the runtime for the part tasks and the
// clock for their retry waits.
struct UploadEnvironment {
  support::Runtime& runtime;
  support::Clock& clock;
};

// Replaces the uploader's token: locks the uploader, then its token slot.
void set_uploader_token(const support::Shared<FileUploader>& uploader,
                        std::optional<std::string> token);

// The record stored under `upload_id`, if any.
std::optional<UploadProgress> get_upload_progress(const support::Shared<FileUploader>& uploader,
                                                  std::string_view upload_id);
std::vector<UploadProgress> get_all_uploads(const support::Shared<FileUploader>& uploader);
// Marks a queued or uploading record cancelled; the upload itself reads no status.
// Fails with "Upload not found or not cancellable" otherwise.
support::Result<void> cancel_upload(const support::Shared<FileUploader>& uploader,
                                    std::string_view upload_id);

}  // namespace quillmar::upload
