/*
 * Chooses between one presigned write and the multipart path for a log file, and runs the single
 * write itself. upload_log_file reads the file's details and stores a new progress record under a
 * random id. It sends files at or above kMultipartThreshold to upload_multipart and smaller ones
 * to upload_single. upload_single asks the backend for a presigned address and a report id, then
 * streams the file there in one request. It moves the record through requesting, uploading and
 * complete or failed, as the multipart path does. No step here is retried.
 */
#include "upload/presigned_upload.h"

#include "backend/api_client.h"
#include "support/json.h"
#include "support/logging.h"
#include "support/uuid.h"
#include "upload/multipart_upload.h"
#include "upload/uploader_requests.h"

namespace quillmar::upload {
namespace {

namespace json = support::json;

auto log() {
  return support::logger(support::targets::kFileUploader);
}

struct PresignResponse {
  std::string upload_url;
  std::string report_id;
};

support::Result<PresignResponse> decode_presign(const json::Json& data) {
  if (auto object = json::expect_object(data, "struct PresignResponse"); !object)
    return support::fail(std::move(object.error()));
  // uploadUrl, reportId and expiresAt are read in that order; the first missing or mistyped field
  // is the error.
  auto url = json::field<std::string>(data, "uploadUrl");
  if (!url)
    return support::fail(std::move(url.error()));
  auto report = json::field<std::string>(data, "reportId");
  if (!report)
    return support::fail(std::move(report.error()));
  // Required, though nothing uses it.
  if (auto expires = json::field<std::string>(data, "expiresAt"); !expires)
    return support::fail(std::move(expires.error()));
  return PresignResponse{std::move(*url), std::move(*report)};
}

support::Result<PresignResponse> request_presigned_url(FileUploader& uploader,
                                                       const std::string& file_name,
                                                       bool is_public) {
  // The token is read from the uploader for each call, so a missing token fails before any request
  // is sent.
  auto token = uploader.get_token();
  if (!token)
    return support::fail(std::move(token.error()));
  json::Ordered body = json::Ordered::object();
  body["fileName"] = file_name;
  body["contentType"] = kLogContentType;
  body["isPublic"] = is_public;
  auto response = uploader.http.send(backend::bearer_request(
      "POST", uploader.url("/api/reports/presign"), *token, json::write(body)));
  if (!response)
    return support::fail(std::move(response.error()).context("Failed to request presigned URL"));
  if (!response->success())
    return support::fail(status_failure("Presign request failed", *response));
  return backend::read_envelope<PresignResponse>(*response, "Failed to parse presign response",
                                                 decode_presign);
}

// Streams the file as it is now, bytes added since its size was read included. The
// file is opened here, so that a fault of its own is answered with the file system's
// message and not as the storage's.
support::Result<void> put_whole_file(FileUploader& uploader, const ChosenFile& file,
                                     const std::string& url) {
  auto opened = open_chosen_file(file.path);
  if (!opened)
    return support::fail(std::move(opened.error()));
  // The size logged and sent is the file's current size, which can be larger than file.size if the
  // file has grown.
  log()->info("Uploading {} bytes to S3...", opened->size());
  // The whole file goes in one request, starting at byte 0. Unlike a part write, no stop token is
  // passed.
  auto response = uploader.http.send(log_put(url, {file.path, 0, opened->size(), opened->fd()}));
  // A read fault of the file is passed on unchanged, so its message is not labelled as an S3
  // failure.
  if (!response && support::failed_reading_body_file(response.error()))
    return support::fail(std::move(response.error()));
  if (!response)
    return support::fail(std::move(response.error()).context("Failed to upload to S3"));
  if (!response->success())
    return support::fail(status_failure("S3 upload failed", *response));
  return {};
}

support::Result<std::string> upload_single(FileUploader& uploader, const ChosenFile& file,
                                           UploadProgress record, bool is_public) {
  log()->info("Using simple presigned URL upload");
  record.status = UploadStatus::kRequesting;
  uploader.store_upload_progress(record);

  auto presigned = request_presigned_url(uploader, file.file_name, is_public);
  if (!presigned) {
    const std::string& message = presigned.error().message();
    log()->error("Failed to get presigned URL: {}", message);
    record.status = UploadStatus::kFailed;
    record.error_message = "Failed to request upload: " + message;
    uploader.store_upload_progress(record);
    return support::fail(std::move(presigned.error()));
  }
  record.status = UploadStatus::kUploading;
  // The report id is stored before the write, so a failed record still names its report. A failed
  // write sends nothing further to the backend.
  record.report_id = presigned->report_id;
  uploader.store_upload_progress(record);

  if (auto put = put_whole_file(uploader, file, presigned->upload_url); !put) {
    const std::string& message = put.error().message();
    log()->error("Upload failed: {}", message);
    record.status = UploadStatus::kFailed;
    record.error_message = "Upload failed: " + message;
    uploader.store_upload_progress(record);
    return support::fail(std::move(put.error()));
  }
  log()->info("Upload complete: {} (Report: {})", file.file_name, record.report_id);
  record.status = UploadStatus::kComplete;
  // bytes_uploaded takes the size read at examine time, even when the write sent a grown file.
  record.bytes_uploaded = record.total_bytes;
  record.progress_percent = 100;
  uploader.store_upload_progress(record);
  return record.report_id;
}

}  // namespace

support::Result<std::string> upload_log_file(FileUploader& uploader,
                                             const UploadEnvironment& environment,
                                             const std::string& file_path, bool is_public) {
  // The id keys the progress record only and is never sent to the backend.
  const std::string upload_id = support::uuid_v4();
  auto file = examine_file(file_path);
  if (!file)
    return support::fail(std::move(file.error()));
  log()->info("Starting upload: {} ({} bytes)", file->file_name, file->size);

  UploadProgress record;
  record.upload_id = upload_id;
  record.file_name = file->file_name;
  record.total_bytes = file->size;
  // The record is stored before either path makes a request, so the table lists the upload from
  // its start.
  uploader.store_upload_progress(record);

  // A file exactly at the threshold takes the multipart path.
  if (file->size >= kMultipartThreshold) {
    // Integer division by 1,048,576 rounds down, so 26,214,400 bytes log as 25 MB.
    log()->info("Using multipart upload for large file ({} MB)", file->size / 1'048'576);
    return upload_multipart(uploader, environment, *file, std::move(record), is_public);
  }
  return upload_single(uploader, *file, std::move(record), is_public);
}

}  // namespace quillmar::upload
