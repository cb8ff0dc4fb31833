#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/error.h"
#include "support/guarded.h"
#include "support/json.h"
#include "upload/file_uploader.h"

namespace quillmar::upload {

// A report's record as the backend keeps it while it builds the report.
struct ReportInfo {
  std::string report_id;
  std::string status;
  // Present when the backend sent `metadata`; its one member may still be none.
  std::optional<std::optional<std::string>> upload_session_id;
  std::optional<std::string> zone_name;
  std::optional<std::string> difficulty;
  std::optional<std::int32_t> keystone_level;
  std::optional<std::string> instance_type;

  friend bool operator==(const ReportInfo&, const ReportInfo&) = default;
};

// The seven keys in declaration order; absent values are null.
support::json::Ordered to_json(const ReportInfo& report);

// Reads `data.report` of the backend's answer; other keys are ignored.
support::Result<ReportInfo> decode_report_response(const support::json::Json& answer);

// Asks the backend for one report's record with the uploader's token and client (no
// refresh after HTTP 401). Holds the FileUploader for the whole request.
support::Result<ReportInfo> get_report_status(const support::Shared<FileUploader>& uploader,
                                              const std::string& report_id);

}  // namespace quillmar::upload
