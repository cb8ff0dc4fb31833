#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backend/auth_manager.h"
#include "support/error.h"
#include "support/guarded.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/memory.h"

namespace quillmar::backend {

using TokenSlot = support::Shared<std::optional<std::string>>;

// The backend REST client. Lock order: the ApiClient before its token slot; the
// ApiClient before the AuthManager (the refresh after HTTP 401 takes the AuthManager
// while the caller holds the ApiClient). The token slot is held only to read or
// replace the token, never across a request. Callers hold the ApiClient for a whole
// operation, so backend calls run one at a time.
struct ApiClient {
  TokenSlot token;
  support::HttpClient http;
  support::Shared<AuthManager> auth;
  std::string base_url;

  ApiClient(TokenSlot token_slot, support::HttpClient client, support::Shared<AuthManager> manager,
            std::string api_base_url)
      : token(std::move(token_slot)),
        http(std::move(client)),
        auth(std::move(manager)),
        base_url(std::move(api_base_url)) {}

  // Sign-out stores the empty text, not an absent token.
  void set_token(std::optional<std::string> value);
  // Fails with "No access token available" when the slot holds none.
  support::Result<std::string> get_token();
  // After an HTTP 401: refreshes through the AuthManager and stores the new token.
  support::Result<std::string> refresh_after_unauthorized();
  // The request rule: the bearer token, and after an HTTP 401 one refresh and one
  // retry. Answers the last response whatever its status.
  support::Result<support::HttpResponse> send_authorized(
      std::string_view method, const std::string& url,
      const std::optional<std::string>& json_body = std::nullopt);

  // The base address followed by `path`.
  std::string url(std::string_view path) const { return base_url + std::string(path); }
};

// The answer body as text for an error message; a body that could not be read whole
// counts as empty.
std::string error_body_text(const support::HttpResponse& response);

// Status 200 to 299 passes; any other fails with "<failure_text>: HTTP <status> -
// <body>" (the body as error_body_text gives it).
support::Result<void> expect_success(const support::HttpResponse& response,
                                     std::string_view failure_text);

// The outer shape every operation shares: the request rule with `context` over its
// failures, then the status check with `http_failure_text` (not wrapped).
support::Result<support::HttpResponse> send_checked(
    ApiClient& client, std::string_view method, const std::string& url, std::string_view context,
    std::string_view http_failure_text, const std::optional<std::string>& json_body = std::nullopt);

// The most values a backend answer may hold. The largest answer the backend sends, the
// part list of a multipart upload, holds three per part: 30,000 for the 10,000 parts
// storage allows. Parsed, each value costs tens of bytes however short its text.
inline constexpr std::size_t kMaxAnswerValues = 100'000;

// A backend answer's body read as JSON, within kMaxAnswerValues.
support::Result<support::json::Json> parse_answer(std::string_view body);

// The `data` member of the answer envelope: required and given once; other members
// are ignored. A body that could not be read whole fails.
support::Result<support::json::Json> envelope_data(const support::HttpResponse& response);

// The envelope's `data` decoded by `decode`; any failure becomes `parse_message` over
// the reader's error. After a large answer the memory of its parsed values is given
// back.
template <class T, class Decode>
support::Result<T> read_envelope(const support::HttpResponse& response,
                                 std::string_view parse_message, Decode decode) {
  support::GiveBackOnExit give_back;
  if (response.body.size() >= support::kLargeInputBytes)
    give_back.arm();
  auto data = envelope_data(response);
  if (!data)
    return support::fail(std::move(data.error()).context(std::string(parse_message)));
  return support::with_context<T>(decode(*data), std::string(parse_message));
}

// A request to the backend with the bearer token and, where given, a JSON body. An
// error status whose body breaks off still counts as an answer.
support::HttpRequest bearer_request(std::string_view method, const std::string& url,
                                    const std::string& token,
                                    std::optional<std::string> json_body = std::nullopt);

}  // namespace quillmar::backend
