// Renewing the access token with the current one.
#include "backend/token_refresh.h"

#include <limits>

#include "backend/api_client.h"
#include "backend/saved_sign_in.h"
#include "config/build_config.h"
#include "support/http_client.h"
#include "support/json.h"
#include "support/logging.h"

namespace quillmar::backend {
namespace {

namespace json = support::json;

// The decoded data object of the refresh answer: one token and its lifetime in seconds.
struct RefreshData {
  std::string token;
  std::int64_t expires_in = 0;
};

support::Result<RefreshData> decode_refresh_data(const json::Json& data) {
  if (auto object = json::expect_object(data, "struct RefreshData"); !object)
    return support::fail(std::move(object.error()));
  auto token = json::field<std::string>(data, "token");
  if (!token)
    return support::fail(std::move(token.error()));
  // expiresIn must fit an int64; a missing or non-integer value fails the decode.
  auto expires_in = json::field<std::int64_t>(data, "expiresIn");
  if (!expires_in)
    return support::fail(std::move(expires_in.error()));
  return RefreshData{std::move(*token), *expires_in};
}

}  // namespace

support::Result<void> refresh_access_token(AuthManager& manager) {
  // The token is copied and the lock released at the end of this statement, so the lock is not
  // held during the network call.
  const auto current = manager.state->lock()->access_token;
  if (!current)
    return support::fail("No access token available");

  // A client of its own per call, with time-outs so that a hung server cannot hold
  // the AuthManager for ever.
  auto client = support::HttpClient::create({.timeout = std::chrono::seconds(30),
                                             .connect_timeout = std::chrono::seconds(10),
                                             .user_agent = std::string(config::kUserAgent)});
  if (!client)
    return support::fail(std::move(client.error()).context("Failed to build HTTP client"));
  support::HttpRequest request;
  request.method = "POST";
  request.url = manager.context->api_base_url() + "/api/desktop/refresh-token";
  // The current access token is the only credential sent; there is no request body.
  request.headers.emplace_back("Authorization", "Bearer " + *current);
  request.keep_head_on_body_failure = true;
  auto response = client->send(request);
  if (!response)
    return support::fail(std::move(response.error()).context("Failed to refresh access token"));
  // A non-success status fails with the text of the error body, and the record is left unchanged.
  if (!response->success())
    return support::fail("Token refresh failed: " + error_body_text(*response));
  auto data = read_envelope<RefreshData>(*response, "Failed to parse refresh response",
                                         decode_refresh_data);
  if (!data)
    return support::fail(std::move(data.error()));

  // The clock gives milliseconds; expiry is kept in whole seconds.
  const std::int64_t now = manager.context->clock().now_utc_ms() / 1000;
  {
    auto record = manager.state->lock();
    record->access_token = data->token;
    // The answer carries one token; it takes both places.
    record->refresh_token = data->token;
    std::int64_t expires_at = 0;
    // The sum saturates instead of wrapping. Example: a huge positive expiresIn gives the int64
    // maximum, and a huge negative one gives the minimum.
    if (__builtin_add_overflow(now, data->expires_in, &expires_at)) {
      expires_at = data->expires_in > 0 ? std::numeric_limits<std::int64_t>::max()
                                        : std::numeric_limits<std::int64_t>::min();
    }
    record->expires_at = expires_at;
  }
  // The save runs after the lock is released, since save_auth_state takes its own snapshot. If the
  // save fails, the new token is already in memory.
  if (auto saved = save_auth_state(manager); !saved)
    return saved;
  support::logger(support::targets::kAuth)->info("Access token refreshed successfully");
  return {};
}

}  // namespace quillmar::backend
