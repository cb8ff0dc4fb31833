/*
 * Starts and completes live sessions on the backend through the caller's ApiClient. Each request
 * is sent as a POST through send_checked, and its answer is unwrapped by read_envelope with the
 * matching decoder. The decoder turns the envelope's data object into LiveSessionResponse or
 * CompleteSessionResponse. Any failure, from the transport, the status or the decoding, is
 * returned to the caller unchanged; the info log only follows a success.
 */
#include "backend/live_sessions.h"

#include "support/logging.h"
#include "support/url.h"

namespace quillmar::backend {
namespace {

namespace json = support::json;

// Live-session messages go to the API client's log target.
auto log() {
  return support::logger(support::targets::kApiClient);
}

}  // namespace

support::Result<LiveSessionResponse> decode_live_session_response(const json::Json& data) {
  // The struct name is only the label for the error when `data` is not an object.
  if (auto object = json::expect_object(data, "struct LiveSessionResponse"); !object)
    return support::fail(std::move(object.error()));
  // Both sessionId and presignPrefix are required, so a missing member or a non-string fails the
  // decode.
  auto session_id = json::field<std::string>(data, "sessionId");
  if (!session_id)
    return support::fail(std::move(session_id.error()));
  auto presign_prefix = json::field<std::string>(data, "presignPrefix");
  if (!presign_prefix)
    return support::fail(std::move(presign_prefix.error()));
  return LiveSessionResponse{std::move(*session_id), std::move(*presign_prefix)};
}

support::Result<CompleteSessionResponse> decode_complete_session_response(const json::Json& data) {
  if (auto object = json::expect_object(data, "struct CompleteSessionResponse"); !object)
    return support::fail(std::move(object.error()));
  // Only success is required; status and encounterCount may be absent, and optional_field's
  // failure result is passed on like any other.
  auto success = json::field<bool>(data, "success");
  if (!success)
    return support::fail(std::move(success.error()));
  auto status = json::optional_field<std::string>(data, "status");
  if (!status)
    return support::fail(std::move(status.error()));
  auto count = json::optional_field<std::int32_t>(data, "encounterCount");
  if (!count)
    return support::fail(std::move(count.error()));
  return CompleteSessionResponse{*success, std::move(*status), *count};
}

support::Result<LiveSessionResponse> start_live_session(ApiClient& client,
                                                        const std::string& zone_name,
                                                        std::int32_t zone_id,
                                                        const std::string& instance_type) {
  log()->info("Starting live session for zone: {} ({}) type: {}", zone_name, zone_id,
              instance_type);
  // The body names the zone by both name and numeric id, plus the instance type, as one JSON
  // object.
  json::Json body = json::Json::object();
  body["instanceType"] = instance_type;
  body["zoneId"] = zone_id;
  body["zoneName"] = zone_name;
  auto response = send_checked(client, "POST", client.url("/api/live-sessions/start"),
                               "Failed to start live session", "Failed to start live session",
                               json::write(body));
  if (!response)
    return support::fail(std::move(response.error()));
  // A failed decode is returned as it is, so the success log below runs only for a decoded
  // session.
  auto session = read_envelope<LiveSessionResponse>(
      *response, "Failed to parse live session response", decode_live_session_response);
  if (!session)
    return session;
  log()->info("Started live session: {}", session->session_id);
  return session;
}

support::Result<CompleteSessionResponse> complete_live_session(ApiClient& client,
                                                               const std::string& session_id) {
  log()->info("Completing live session: {}", session_id);
  // The id is percent-encoded as one path segment, so a slash in it cannot change which endpoint
  // is called.
  const std::string url =
      client.url("/api/live-sessions/" + support::encode_path_segment(session_id) + "/complete");
  // No body is sent; the id in the path is the whole request.
  auto response = send_checked(client, "POST", url, "Failed to complete live session",
                               "Failed to complete live session");
  if (!response)
    return support::fail(std::move(response.error()));
  auto completed = read_envelope<CompleteSessionResponse>(
      *response, "Failed to parse complete session response", decode_complete_session_response);
  if (!completed)
    return completed;
  // The optional count is logged as Some(n) or None, for example Some(12) when the backend
  // reported twelve encounters.
  log()->info("Completed live session, encounters: {}",
              completed->encounter_count
                  ? "Some(" + std::to_string(*completed->encounter_count) + ")"
                  : std::string("None"));
  return completed;
}

}  // namespace quillmar::backend
