/*
 * Drives a backend multipart upload of one large file. initiate asks the backend to open the
 * upload and decodes its reply: a report id, an upload id, a key, and one presigned address per
 * part. upload_multipart checks that this list covers the file and hands it to upload_parts. It
 * then sorts the answered parts by number and sends them to complete. The upload's progress record
 * moves from requesting to uploading and then to complete or failed. It is stored through the
 * FileUploader after each change, and its error message is prefixed by the step that failed. Each
 * backend call reads a fresh token from the uploader and posts a JSON body with a bearer request.
 * Any failure after a successful initiate leads to a best-effort abort.
 */
#include "upload/multipart_upload.h"

#include <algorithm>
#include <vector>

#include "backend/api_client.h"
#include "support/json.h"
#include "support/logging.h"
#include "support/memory.h"
#include "upload/multipart_parts.h"
#include "upload/uploader_requests.h"

namespace quillmar::upload {
namespace {

namespace json = support::json;

auto log() {
  return support::logger(support::targets::kFileUploader);
}

struct InitiateMultipartResponse {
  std::string report_id;
  std::string upload_id;
  std::string key;
  std::int32_t total_parts = 0;
  std::vector<PartPresignedUrl> part_urls;
};

template <class T>
support::Result<void> read_field(const json::Json& object, std::string_view key, T& out) {
  auto value = json::field<T>(object, key);
  if (!value)
    return support::fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}

support::Result<PartPresignedUrl> decode_part_url(const json::Json& value) {
  // The object check comes first, then partNumber and uploadUrl in that order; the first error is
  // returned.
  if (auto object = json::expect_object(value, "struct PartPresignedUrl"); !object)
    return support::fail(std::move(object.error()));
  PartPresignedUrl entry;
  if (auto read = read_field(value, "partNumber", entry.part_number); !read)
    return support::fail(std::move(read.error()));
  if (auto read = read_field(value, "uploadUrl", entry.upload_url); !read)
    return support::fail(std::move(read.error()));
  return entry;
}

support::Result<InitiateMultipartResponse> decode_initiate(const json::Json& data) {
  if (auto object = json::expect_object(data, "struct InitiateMultipartResponse"); !object)
    return support::fail(std::move(object.error()));
  InitiateMultipartResponse answer;
  std::string expires_at;  // required, though nothing uses it
  // The braced list runs all five reads, left to right, before the loop starts. A failure is
  // reported for the first bad field in list order. totalParts is only logged later; coverage is
  // judged from the part list by check_part_list.
  for (auto read :
       {read_field(data, "reportId", answer.report_id),
        read_field(data, "uploadId", answer.upload_id), read_field(data, "key", answer.key),
        read_field(data, "totalParts", answer.total_parts),
        read_field(data, "expiresAt", expires_at)}) {
    if (!read)
      return support::fail(std::move(read.error()));
  }
  // partUrls is read by hand because it is a list of objects. An absent field and a field that is
  // not an array give different messages.
  const auto parts = data.find("partUrls");
  if (parts == data.end())
    return support::fail("missing field `partUrls`");
  if (!parts->is_array())
    return support::fail("invalid type: " + json::describe(*parts) + ", expected a sequence");
  // One bad entry fails the whole reply; no partial list is kept.
  for (const auto& value : *parts) {
    auto entry = decode_part_url(value);
    if (!entry)
      return support::fail(std::move(entry.error()));
    answer.part_urls.push_back(std::move(*entry));
  }
  return answer;
}

support::Result<InitiateMultipartResponse> initiate(FileUploader& uploader, const ChosenFile& file,
                                                    bool is_public) {
  auto token = uploader.get_token();
  if (!token)
    return support::fail(std::move(token.error()));
  json::Ordered body = json::Ordered::object();
  body["fileName"] = file.file_name;
  body["fileSizeBytes"] = file.size;
  body["contentType"] = kLogContentType;
  body["isPublic"] = is_public;
  // kPartSizeMb of 10 matches kPartSize, since 10 × 1,048,576 = 10,485,760 bytes, so the part size
  // the backend is told equals the one part_range cuts by.
  body["partSizeMb"] = kPartSizeMb;
  auto response = uploader.http.send(backend::bearer_request(
      "POST", uploader.url("/api/reports/multipart/initiate"), *token, json::write(body)));
  if (!response) {
    return support::fail(
        std::move(response.error()).context("Failed to initiate multipart upload"));
  }
  if (!response->success())
    return support::fail(status_failure("Initiate multipart failed", *response));
  // A successful reply is handed to backend::read_envelope with decode_initiate as the decoder and
  // the given message for a parse failure.
  return backend::read_envelope<InitiateMultipartResponse>(
      *response, "Failed to parse initiate multipart response", decode_initiate);
}

// The three ids that name one upload, shared by the complete and abort bodies.
json::Ordered upload_reference(const InitiateMultipartResponse& upload) {
  json::Ordered body = json::Ordered::object();
  body["reportId"] = upload.report_id;
  body["uploadId"] = upload.upload_id;
  body["key"] = upload.key;
  return body;
}

support::Result<void> complete(FileUploader& uploader, const InitiateMultipartResponse& upload,
                               const std::vector<CompletedPart>& parts) {
  auto token = uploader.get_token();
  if (!token)
    return support::fail(std::move(token.error()));
  json::Ordered body = upload_reference(upload);
  // The parts array is always present, even when it is empty.
  body["parts"] = json::Ordered::array();
  for (const auto& part : parts) {
    json::Ordered entry = json::Ordered::object();
    entry["partNumber"] = part.part_number;
    entry["eTag"] = part.e_tag;
    body["parts"].push_back(std::move(entry));
  }
  auto response = uploader.http.send(backend::bearer_request(
      "POST", uploader.url("/api/reports/multipart/complete"), *token, json::write(body)));
  if (!response) {
    return support::fail(
        std::move(response.error()).context("Failed to complete multipart upload"));
  }
  if (!response->success())
    return support::fail(status_failure("Complete multipart failed", *response));
  return {};
}

// Best effort: a failed abort is logged and changes nothing else.
void abort_after_failure(FileUploader& uploader, const InitiateMultipartResponse& upload) {
  // Called after a part failure, after a failed coverage check and after a failed complete, so the
  // upload opened by initiate is not left open.
  if (auto aborted =
          abort_multipart_upload(uploader, upload.report_id, upload.upload_id, upload.key);
      !aborted) {
    log()->warn("Failed to abort multipart upload: {}", aborted.error().message());
  }
}

}  // namespace

support::Result<void> abort_multipart_upload(FileUploader& uploader, const std::string& report_id,
                                             const std::string& upload_id, const std::string& key) {
  auto token = uploader.get_token();
  if (!token)
    return support::fail(std::move(token.error()));
  const std::string body =
      json::write(upload_reference({.report_id = report_id, .upload_id = upload_id, .key = key}));
  auto response = uploader.http.send(
      backend::bearer_request("POST", uploader.url("/api/reports/multipart/abort"), *token, body));
  if (!response)
    return support::fail(std::move(response.error()).context("Failed to abort multipart upload"));
  if (!response->success())
    return support::fail(status_failure("Abort multipart failed", *response));
  log()->info("Multipart upload aborted: {}", report_id);
  return {};
}

support::Result<std::string> upload_multipart(FileUploader& uploader,
                                              const UploadEnvironment& environment,
                                              const ChosenFile& file, UploadProgress record,
                                              bool is_public) {
  record.status = UploadStatus::kRequesting;
  // The record is stored before the backend is asked, so the table shows the upload as requesting
  // while initiate runs.
  uploader.store_upload_progress(record);

  // Outlives the part list, so that a long one's memory is given back when it goes.
  support::GiveBackOnExit give_back;
  auto upload = initiate(uploader, file, is_public);
  // Nothing was opened at the backend yet, so this path has no abort.
  if (!upload) {
    const std::string& message = upload.error().message();
    log()->error("Failed to initiate multipart upload: {}", message);
    record.status = UploadStatus::kFailed;
    record.error_message = "Failed to initiate upload: " + message;
    uploader.store_upload_progress(record);
    return support::fail(std::move(upload.error()));
  }
  record.status = UploadStatus::kUploading;
  // The report id is stored before the parts are sent, so a later failed record still names its
  // report.
  record.report_id = upload->report_id;
  uploader.store_upload_progress(record);
  log()->info("Multipart upload initiated: {} parts for report {}", upload->total_parts,
              upload->report_id);

  // A rough estimate of the list's memory: for each entry, the struct's size plus its URL
  // characters. At or above kLargeInputBytes the give-back is armed.
  std::size_t list_bytes = 0;
  for (const auto& entry : upload->part_urls)
    list_bytes += sizeof entry + entry.upload_url.size();
  if (list_bytes >= support::kLargeInputBytes)
    give_back.arm();

  // A part list that misses part of the file would complete an incomplete report.
  auto covered = check_part_list(upload->part_urls, file.size);
  // A failed coverage check takes the same path as a failed part upload. The upload is aborted and
  // the record reads "Upload failed: Part list does not cover the file: ...".
  auto parts = covered ? upload_parts(environment,
                                      {.http = uploader.http,
                                       .path = file.path,
                                       .file_size = file.size,
                                       .upload_id = record.upload_id,
                                       .uploads = uploader.uploads},
                                      std::move(upload->part_urls))
                       : support::fail(std::move(covered.error()));
  if (!parts) {
    const std::string& message = parts.error().message();
    log()->error("Failed to upload parts: {}", message);
    abort_after_failure(uploader, *upload);
    record.status = UploadStatus::kFailed;
    record.error_message = "Upload failed: " + message;
    uploader.store_upload_progress(record);
    return support::fail(std::move(parts.error()));
  }

  // upload_parts answers in finish order. Part numbers are unique after check_part_list, so
  // sorting fully fixes the order sent to complete.
  std::stable_sort(
      parts->begin(), parts->end(),
      [](const CompletedPart& a, const CompletedPart& b) { return a.part_number < b.part_number; });
  if (auto completed = complete(uploader, *upload, *parts); !completed) {
    const std::string& message = completed.error().message();
    log()->error("Failed to complete multipart upload: {}", message);
    abort_after_failure(uploader, *upload);
    record.status = UploadStatus::kFailed;
    record.error_message = "Failed to complete upload: " + message;
    uploader.store_upload_progress(record);
    return support::fail(std::move(completed.error()));
  }
  log()->info("Multipart upload complete: {} (Report: {})", file.file_name, upload->report_id);
  record.status = UploadStatus::kComplete;
  // total_bytes is the size read when the file was examined.
  record.bytes_uploaded = record.total_bytes;
  record.progress_percent = 100;
  uploader.store_upload_progress(record);
  return upload->report_id;
}

}  // namespace quillmar::upload
