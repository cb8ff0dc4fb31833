#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/auth_manager.h"
#include "model/settings.h"
#include "support/error.h"
#include "support/guarded.h"
#include "support/json.h"
#include "upload/file_uploader.h"

namespace quillmar::upload {

// The answer of upload_and_wait: the report and its page on the product web site.
struct UploadAndWaitResult {
  std::string report_id;
  std::string report_url;
};

// Keys in the page's order; the five details the upload cannot know are null.
support::json::Ordered to_json(const UploadAndWaitResult& result);

// The report's page: the web base, "/report/", the id as one path segment, "/".
std::string report_url(const std::string& web_base_url, const std::string& report_id);

// Uploads with whatever token the uploader holds; holds the FileUploader for the whole
// upload, so manual uploads run one at a time.
support::Result<std::string> upload_file(const support::Shared<FileUploader>& uploader,
                                         const UploadEnvironment& environment,
                                         const std::string& file_path, bool is_public);

struct UploadAndWaitRequest {
  std::string file_path;
  bool is_public = false;
  // None: the guilds saved in the settings.
  std::optional<std::vector<std::string>> shared_guild_ids;
};

// What upload_and_wait reaches besides the uploader.
struct UploadAndWaitContext {
  support::Shared<backend::AuthManager> auth_manager;
  support::Shared<model::SettingsManager> settings;
  std::string web_base_url;
};

// The upload page's command: requires a sign-in, copies its token into the uploader,
// uploads, then shares the report with the chosen guilds (a failed share is only
// logged). Lock order: the settings, the AuthManager then its AuthState, the
// FileUploader; the AuthManager is released before the FileUploader is waited for.
support::Result<UploadAndWaitResult> upload_and_wait(const support::Shared<FileUploader>& uploader,
                                                     const UploadEnvironment& environment,
                                                     const UploadAndWaitContext& context,
                                                     const UploadAndWaitRequest& request);

// Sets the report's visibility to those guilds with the uploader's own token and
// client (no refresh after HTTP 401). The caller holds the FileUploader.
support::Result<void> share_report(FileUploader& uploader, const std::string& report_id,
                                   const std::vector<std::string>& guild_ids);

}  // namespace quillmar::upload
