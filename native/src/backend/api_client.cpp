/*
 * Sends authenticated requests to the backend and reads its answers. send_authorized copies the
 * token out of the shared slot and sends one bearer request. On HTTP 401 it asks the AuthManager
 * for a refresh, stores the new token and sends once more. send_checked adds a context and a
 * status check on top of that. envelope_data and parse_answer turn a successful body into the JSON
 * under its `data` member, within a limit on the number of values.
 */
#include "backend/api_client.h"

#include "backend/token_refresh.h"
#include "support/logging.h"
#include "support/utf8.h"

namespace quillmar::backend {
namespace {

auto log() {
  return support::logger(support::targets::kApiClient);
}

}  // namespace

support::HttpRequest bearer_request(std::string_view method, const std::string& url,
                                    const std::string& token,
                                    std::optional<std::string> json_body) {
  support::HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  // The Content-Type header is added only when there is a body, so a GET carries no JSON header.
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*json_body);
  }
  // An error status whose body breaks off still counts as an answer.
  request.keep_head_on_body_failure = true;
  return request;
}

void ApiClient::set_token(std::optional<std::string> value) {
  *token->lock() = std::move(value);
}

support::Result<std::string> ApiClient::get_token() {
  // The slot stays locked only while the token is copied out, so the lock is released before any
  // request is sent.
  auto slot = token->lock();
  if (!*slot)
    return support::fail("No access token available");
  return **slot;
}

support::Result<std::string> ApiClient::refresh_after_unauthorized() {
  // Without a shared AuthManager the 401 cannot be recovered, and send_authorized reports it with
  // this message.
  if (!auth)
    return support::fail("No auth manager configured for token refresh");
  log()->info("Attempting token refresh after 401...");
  std::optional<std::string> fresh;
  {
    auto manager = auth->lock();
    // Any refresh failure is returned as it is, and the slot keeps the old token.
    if (auto refreshed = refresh_access_token(*manager); !refreshed)
      return support::fail(std::move(refreshed.error()));
    // The token is read back from the manager. get_access_token answers none while the AuthState
    // is locked elsewhere, and that case ends as "No token after refresh".
    fresh = manager->get_access_token();
    if (!fresh)
      return support::fail("No token after refresh");
  }
  // The AuthManager is released before the slot is taken.
  set_token(*fresh);
  log()->info("Token refreshed and updated in API client");
  return *fresh;
}

support::Result<support::HttpResponse> ApiClient::send_authorized(
    std::string_view method, const std::string& url, const std::optional<std::string>& json_body) {
  // A missing token fails before any network traffic.
  auto current = get_token();
  if (!current)
    return support::fail(std::move(current.error()));
  auto first = http.send(bearer_request(method, url, *current, json_body));
  if (!first)
    return support::fail(std::move(first.error()).context("Request failed"));
  // Only 401 starts a refresh. Any other status, 403 or 500 included, goes back to the caller
  // unchecked.
  if (first->status != 401)
    return first;

  log()->warn("Request returned 401, attempting token refresh...");
  auto fresh = refresh_after_unauthorized();
  if (!fresh) {
    const std::string& reason = fresh.error().message();
    log()->error("Token refresh failed: {}", reason);
    return support::fail("HTTP 401 and token refresh failed: " + reason);
  }
  // The retry uses the token just refreshed. Its answer is returned whatever it is, a second 401
  // included, so each call refreshes at most once.
  auto second = http.send(bearer_request(method, url, *fresh, json_body));
  if (!second)
    return support::fail(std::move(second.error()).context("Request failed after token refresh"));
  return second;
}

std::string error_body_text(const support::HttpResponse& response) {
  // body_error marks a body that broke off. Its partial bytes are dropped, so the message ends in
  // empty text.
  return response.body_error ? std::string() : support::utf8_lossy(response.body);
}

support::Result<void> expect_success(const support::HttpResponse& response,
                                     std::string_view failure_text) {
  if (response.success())
    return {};
  // For example, failure_text "Failed to get guilds" with status 404 and body "nope" gives "Failed
  // to get guilds: HTTP ", then status_text of 404, then " - nope".
  return support::fail(std::string(failure_text) + ": HTTP " +
                       support::status_text(response.status) + " - " + error_body_text(response));
}

support::Result<support::HttpResponse> send_checked(ApiClient& client, std::string_view method,
                                                    const std::string& url,
                                                    std::string_view context,
                                                    std::string_view http_failure_text,
                                                    const std::optional<std::string>& json_body) {
  // Transport and refresh failures get `context`. The status failure below does not, so its
  // message starts with http_failure_text.
  auto response =
      support::with_context(client.send_authorized(method, url, json_body), std::string(context));
  if (!response)
    return response;
  if (auto ok = expect_success(*response, http_failure_text); !ok)
    return support::fail(std::move(ok.error()));
  return response;
}

support::Result<support::json::Json> envelope_data(const support::HttpResponse& response) {
  // This is checked first, so a body that broke off is never parsed as JSON.
  if (response.body_error)
    return support::fail("error decoding response body: " + *response.body_error);
  auto parsed = parse_answer(response.body);
  if (!parsed)
    return support::fail(std::move(parsed.error()));
  // The answer must be a JSON object; anything else fails with a message naming "struct
  // ApiResponse".
  if (auto object = support::json::expect_object(*parsed, "struct ApiResponse"); !object)
    return support::fail(std::move(object.error()));
  const auto data = parsed->find("data");
  if (data == parsed->end())
    return support::fail("missing field `data`");
  // Moved out, so that a large answer is not held twice.
  return std::move(*data);
}

support::Result<support::json::Json> parse_answer(std::string_view body) {
  // An answer with more than kMaxAnswerValues values fails to parse, which caps the memory one
  // answer can take.
  return support::json::parse_strict(body, kMaxAnswerValues);
}

}  // namespace quillmar::backend
