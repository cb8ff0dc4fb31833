#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/guarded.h"
#include "support/http_client.h"

namespace quillmar::upload {

// The progress record of one manual upload.
struct UploadProgress {
  std::string upload_id;
  std::optional<std::string> report_id;
  std::string file_name;
  std::uint64_t bytes_uploaded = 0;
  std::uint64_t total_bytes = 0;
  double progress_percent = 0;
  std::string status;
  std::optional<std::string> error_message;
};

// The uploader. Lock order: the FileUploader before its token slot and its uploads
// table.
struct FileUploader {
  support::Shared<std::optional<std::string>> token;
  support::Shared<std::map<std::string, UploadProgress>> uploads;
  support::HttpClient http;
  std::string base_url;

  FileUploader(support::HttpClient client, std::string api_base_url)
      : token(support::make_shared_guarded<std::optional<std::string>>()),
        uploads(support::make_shared_guarded<std::map<std::string, UploadProgress>>()),
        http(std::move(client)),
        base_url(std::move(api_base_url)) {}
};

// Replaces the uploader's token: locks the uploader, then its token slot.
void set_uploader_token(const support::Shared<FileUploader>& uploader,
                        std::optional<std::string> token);

}  // namespace quillmar::upload
