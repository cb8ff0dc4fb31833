/*
 * Reads one report's record from the backend and writes it back out as JSON. get_report_status
 * sends an authenticated GET while holding the uploader's lock, checks the status, parses the body
 * and passes the parsed answer to decode_report_response. decode_report_response descends through
 * data.report into decode_report_info. to_json writes a ReportInfo with all seven keys, using null
 * for absent values. Every decoding step returns the first field error it meets, and the request
 * prefixes those errors with "Failed to parse report response".
 */
#include "upload/report_status.h"

#include "backend/api_client.h"
#include "support/memory.h"
#include "support/url.h"
#include "upload/uploader_requests.h"

namespace quillmar::upload {
namespace {

namespace json = support::json;

// An empty optional becomes JSON null and a present one becomes its value, so absent fields are
// written as explicit nulls and never left out.
template <class T>
json::Ordered optional_json(const std::optional<T>& value) {
  return value ? json::Ordered(*value) : json::Ordered(nullptr);
}

// out is assigned only when the read succeeds; a failing read leaves it untouched and returns the
// error as it is.
template <class T>
support::Result<void> read_optional(const json::Json& object, std::string_view key,
                                    std::optional<T>& out) {
  auto value = json::optional_field<T>(object, key);
  if (!value)
    return support::fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// reportId and status must be strings. metadata is read only when it is present and not null, and
// then it must be an object. upload_session_id is engaged whenever that object's uploadSessionId
// reads successfully, even if the inner value is empty.
support::Result<ReportInfo> decode_report_info(const json::Json& value) {
  if (auto object = json::expect_object(value, "struct ReportInfo"); !object)
    return support::fail(std::move(object.error()));
  ReportInfo report;
  auto id = json::field<std::string>(value, "reportId");
  if (!id)
    return support::fail(std::move(id.error()));
  report.report_id = std::move(*id);
  auto status = json::field<std::string>(value, "status");
  if (!status)
    return support::fail(std::move(status.error()));
  report.status = std::move(*status);
  if (const auto metadata = value.find("metadata");
      metadata != value.end() && !metadata->is_null()) {
    if (auto object = json::expect_object(*metadata, "struct ReportMetadata"); !object)
      return support::fail(std::move(object.error()));
    std::optional<std::string> session;
    if (auto read = read_optional(*metadata, "uploadSessionId", session); !read)
      return support::fail(std::move(read.error()));
    report.upload_session_id = std::move(session);
  }
  // A braced list evaluates every call from left to right, so all four fields are read before any
  // failure is checked. The loop then returns the first failure in list order.
  for (auto read : {read_optional(value, "zoneName", report.zone_name),
                    read_optional(value, "difficulty", report.difficulty),
                    read_optional(value, "keystoneLevel", report.keystone_level),
                    read_optional(value, "instanceType", report.instance_type)}) {
    if (!read)
      return support::fail(std::move(read.error()));
  }
  return report;
}

}  // namespace

// metadata becomes an object only when upload_session_id is engaged, and its inner value may still
// be null, as in {"metadata":{"uploadSessionId":null}}. A disengaged outer optional gives
// "metadata": null.
json::Ordered to_json(const ReportInfo& report) {
  json::Ordered out = json::Ordered::object();
  out["reportId"] = report.report_id;
  out["status"] = report.status;
  if (report.upload_session_id) {
    json::Ordered metadata = json::Ordered::object();
    metadata["uploadSessionId"] = optional_json(*report.upload_session_id);
    out["metadata"] = std::move(metadata);
  } else {
    out["metadata"] = nullptr;
  }
  out["zoneName"] = optional_json(report.zone_name);
  out["difficulty"] = optional_json(report.difficulty);
  out["keystoneLevel"] = optional_json(report.keystone_level);
  out["instanceType"] = optional_json(report.instance_type);
  return out;
}

// The answer must have the shape {"data":{"report":{...}}}. Each level must be an object, and the
// error message names the level that failed.
support::Result<ReportInfo> decode_report_response(const json::Json& answer) {
  if (auto object = json::expect_object(answer, "struct ApiReportResponse"); !object)
    return support::fail(std::move(object.error()));
  auto data = json::field<json::Json>(answer, "data");
  if (!data)
    return support::fail(std::move(data.error()));
  if (auto object = json::expect_object(*data, "struct ReportResponse"); !object)
    return support::fail(std::move(object.error()));
  auto report = json::field<json::Json>(*data, "report");
  if (!report)
    return support::fail(std::move(report.error()));
  return decode_report_info(*report);
}

support::Result<ReportInfo> get_report_status(const support::Shared<FileUploader>& uploader,
                                              const std::string& report_id) {
  // Outlives the answer and what is read from it.
  support::GiveBackOnExit give_back;
  // The lock is held until return, so the token and the client are used together for this one
  // request.
  auto locked = uploader->lock();
  auto token = locked->get_token();
  if (!token)
    return support::fail(std::move(token.error()));
  // The report id is encoded as a single path segment, so it stays one component of the URL.
  const std::string url = locked->url("/api/reports/" + support::encode_path_segment(report_id));
  auto response = locked->http.send(backend::bearer_request("GET", url, *token));
  // Transport failures and error statuses share the lead text. Only the status case carries the
  // status and body, through status_failure.
  if (!response)
    return support::fail(std::move(response.error()).context("Failed to get report status"));
  if (!response->success())
    return support::fail(status_failure("Failed to get report status", *response));
  const auto parse_failure = [](support::Error error) {
    return support::fail(std::move(error).context("Failed to parse report response"));
  };
  // The guard is armed only when the body is at least kLargeInputBytes long; smaller answers leave
  // it idle.
  if (response->body.size() >= support::kLargeInputBytes)
    give_back.arm();
  // A body that broke off while it was being read counts as a parse failure, even after a success
  // status.
  if (response->body_error)
    return parse_failure(support::Error("error decoding response body: " + *response->body_error));
  auto parsed = backend::parse_answer(response->body);
  if (!parsed)
    return parse_failure(std::move(parsed.error()));
  auto report = decode_report_response(*parsed);
  if (!report)
    return parse_failure(std::move(report.error()));
  return report;
}

}  // namespace quillmar::upload
