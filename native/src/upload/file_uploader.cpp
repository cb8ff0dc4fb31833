/*
 * Keeps the progress records of manual uploads and the uploader's token behind locks. UploadsTable
 * stores records in a vector, in the order they were first stored, with a map from upload id to
 * vector position. Lookups therefore go by id while listing keeps that order. The free functions
 * lock the shared FileUploader first and then one inner lock, either the token slot or the uploads
 * table. They copy records out, so no pointer outlives the locks.
 */
#include "upload/file_uploader.h"

#include "support/logging.h"

namespace quillmar::upload {

std::string_view status_word(UploadStatus status) {
  switch (status) {
    case UploadStatus::kQueued:
      return "queued";
    case UploadStatus::kRequesting:
      return "requesting";
    case UploadStatus::kUploading:
      return "uploading";
    case UploadStatus::kComplete:
      return "complete";
    case UploadStatus::kFailed:
      return "failed";
    case UploadStatus::kCancelled:
      return "cancelled";
  }
  // Reached only for a value outside the enumerators, and such a value reads as "failed".
  return "failed";
}

support::json::Ordered to_json(const UploadProgress& record) {
  support::json::Ordered out = support::json::Ordered::object();
  out["upload_id"] = record.upload_id;
  out["report_id"] = record.report_id;
  out["file_name"] = record.file_name;
  out["bytes_uploaded"] = record.bytes_uploaded;
  out["total_bytes"] = record.total_bytes;
  out["progress_percent"] = record.progress_percent;
  out["status"] = status_word(record.status);
  // A missing error message becomes JSON null rather than an absent key, so every record has the
  // same keys.
  out["error_message"] = record.error_message ? support::json::Ordered(*record.error_message)
                                              : support::json::Ordered(nullptr);
  return out;
}

void UploadsTable::store(const UploadProgress& record) {
  // Replacing in place keeps the record's position, so the listing order stays the order in which
  // uploads first appeared.
  if (auto* existing = find(record.upload_id)) {
    *existing = record;
    return;
  }
  // The index is taken before push_back, so it is the new element's position.
  index_.emplace(record.upload_id, records_.size());
  records_.push_back(record);
}

UploadProgress* UploadsTable::find(std::string_view upload_id) {
  const auto it = index_.find(std::string(upload_id));
  // The pointer points into records_ and stays valid only until the next push_back; the callers
  // here use it only while holding the table lock.
  return it == index_.end() ? nullptr : &records_[it->second];
}

void FileUploader::set_auth_token(std::string value) {
  *token->lock() = std::move(value);
}

support::Result<std::string> FileUploader::get_token() const {
  auto slot = token->lock();
  // An empty optional means the slot was never set; a stored empty string still counts as a token.
  if (!*slot)
    return support::fail("No access token available");
  return **slot;
}

void FileUploader::store_upload_progress(const UploadProgress& record) {
  uploads->lock()->store(record);
}

void set_uploader_token(const support::Shared<FileUploader>& uploader,
                        std::optional<std::string> token) {
  // The uploader lock is taken before the token slot, following the declared lock order.
  auto locked = uploader->lock();
  *locked->token->lock() = std::move(token);
}

std::optional<UploadProgress> get_upload_progress(const support::Shared<FileUploader>& uploader,
                                                  std::string_view upload_id) {
  auto locked = uploader->lock();
  auto table = locked->uploads->lock();
  const auto* record = table->find(upload_id);
  if (!record)
    return std::nullopt;
  // Copies the record so the caller holds nothing into the table once the locks are released.
  return *record;
}

std::vector<UploadProgress> get_all_uploads(const support::Shared<FileUploader>& uploader) {
  auto locked = uploader->lock();
  return locked->uploads->lock()->records();
}

support::Result<void> cancel_upload(const support::Shared<FileUploader>& uploader,
                                    std::string_view upload_id) {
  auto locked = uploader->lock();
  auto table = locked->uploads->lock();
  auto* record = table->find(upload_id);
  // Requesting, complete, failed and already cancelled records all fail here, as does an unknown
  // id.
  if (!record ||
      (record->status != UploadStatus::kQueued && record->status != UploadStatus::kUploading)) {
    return support::fail("Upload not found or not cancellable");
  }
  record->status = UploadStatus::kCancelled;
  support::logger(support::targets::kFileUploader)->info("Upload cancelled: {}", upload_id);
  return {};
}

}  // namespace quillmar::upload
