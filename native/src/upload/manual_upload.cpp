/*
 * Offers the upload commands a caller starts by hand. upload_file sends one log file with whatever
 * token the shared FileUploader already holds. upload_and_wait first copies the signed-in user's
 * access token into the uploader, then uploads through upload_log_file, and then may share the new
 * report with guilds through share_report. Both commands keep the FileUploader locked for the
 * whole upload, so share_report and upload_log_file get a plain reference and expect it to be
 * held. to_json and report_url turn the finished result into what the page shows.
 */
#include "upload/manual_upload.h"

#include "backend/api_client.h"
#include "support/logging.h"
#include "support/url.h"
#include "upload/presigned_upload.h"
#include "upload/uploader_requests.h"

namespace quillmar::upload {
namespace {

namespace json = support::json;

auto log() {
  return support::logger(support::targets::kFileUploader);
}

auto lib_log() {
  return support::logger(support::targets::kLib);
}

}  // namespace

json::Ordered to_json(const UploadAndWaitResult& result) {
  json::Ordered out = json::Ordered::object();
  out["reportId"] = result.report_id;
  out["reportUrl"] = result.report_url;
  // Only a finished upload produces a result, so the status is fixed here and is not read from the
  // upload's record.
  out["status"] = "uploaded";
  for (const char* key :
       {"uploadSessionId", "zoneName", "difficulty", "keystoneLevel", "instanceType"}) {
    out[key] = nullptr;
  }
  return out;
}

std::string report_url(const std::string& web_base_url, const std::string& report_id) {
  // No slash is added between the base and "/report/", so a base of "W" and an id of "42" give
  // "W/report/42/".
  return web_base_url + "/report/" + support::encode_path_segment(report_id) + "/";
}

support::Result<std::string> upload_file(const support::Shared<FileUploader>& uploader,
                                         const UploadEnvironment& environment,
                                         const std::string& file_path, bool is_public) {
  lib_log()->info("Upload request: {}", file_path);
  // The lock lives until the return, so the whole upload, including any part tasks it waits for,
  // runs with the FileUploader held.
  auto locked = uploader->lock();
  return upload_log_file(*locked, environment, file_path, is_public);
}

support::Result<void> share_report(FileUploader& uploader, const std::string& report_id,
                                   const std::vector<std::string>& guild_ids) {
  log()->info("Setting guild sharing for report {} with {} guilds", report_id, guild_ids.size());
  // The token comes from the uploader and not from the AuthManager, so sharing uses whichever
  // token the upload itself used.
  auto token = uploader.get_token();
  if (!token)
    return support::fail(std::move(token.error()));
  json::Json body = json::Json::object();
  body["sharedGuildIds"] = guild_ids;
  // The whole guild list is sent in one body together with the visibility, not one request per
  // guild.
  body["visibility"] = "Guild";
  const std::string url =
      uploader.url("/api/reports/" + support::encode_path_segment(report_id) + "/visibility");
  auto response =
      uploader.http.send(backend::bearer_request("PATCH", url, *token, json::write(body)));
  // A send error keeps the transport error and adds context; a response with an unsuccessful
  // status is described from the response itself.
  if (!response)
    return support::fail(std::move(response.error()).context("Failed to update report visibility"));
  if (!response->success())
    return support::fail(status_failure("Failed to update visibility", *response));
  log()->info("Updated report {} visibility to Guild", report_id);
  return {};
}

support::Result<UploadAndWaitResult> upload_and_wait(const support::Shared<FileUploader>& uploader,
                                                     const UploadEnvironment& environment,
                                                     const UploadAndWaitContext& context,
                                                     const UploadAndWaitRequest& request) {
  lib_log()->info("Upload and wait request: {}", request.file_path);
  // Only an absent list falls back to the settings. An empty list given in the request is kept and
  // means no sharing. The settings lock is released at the end of this statement.
  const std::vector<std::string> guild_ids =
      request.shared_guild_ids ? *request.shared_guild_ids
                               : context.settings->lock()->settings.shared_guild_ids;

  std::optional<std::string> token;
  {
    // The token is copied out inside this block, so the AuthManager and its AuthState are unlocked
    // before the FileUploader is locked.
    auto manager = context.auth_manager->lock();
    token = manager->state->lock()->access_token;
  }
  // Without an access token the command fails here, before the uploader is touched.
  if (!token)
    return support::fail("Not authenticated. Please log in first.");
  lib_log()->info("Got auth token, setting on uploader");
  uploader->lock()->set_auth_token(*token);

  auto locked = uploader->lock();
  log()->info("Starting upload: {}", request.file_path);
  auto report_id = upload_log_file(*locked, environment, request.file_path, request.is_public);
  if (!report_id)
    return support::fail(std::move(report_id.error()));
  log()->info("Upload complete: {}", *report_id);
  if (!guild_ids.empty()) {
    // A failed share only logs a warning; the upload still counts as a success and its report is
    // answered.
    if (auto shared = share_report(*locked, *report_id, guild_ids); !shared) {
      log()->warn("Failed to set guild sharing for report {}: {}", *report_id,
                  shared.error().message());
    }
  }
  return UploadAndWaitResult{*report_id, report_url(context.web_base_url, *report_id)};
}

}  // namespace quillmar::upload
