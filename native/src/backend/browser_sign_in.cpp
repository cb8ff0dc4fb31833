// The browser sign-in with its loopback callback.
#include "backend/browser_sign_in.h"

#include <optional>

#include "backend/saved_sign_in.h"
#include "backend/sign_in_callback.h"
#include "platform/loopback_listener.h"
#include "support/logging.h"
#include "support/rfc3339.h"
#include "support/uuid.h"

namespace quillmar::backend {
namespace {

// Only the request line matters, and only this much of it.
constexpr std::size_t kMaxRequestBytes = 4096;
// Used when expires_at is not valid RFC 3339: the token then counts as expiring one hour from now.
constexpr std::int64_t kFallbackLifetimeSeconds = 3600;

auto log() {
  return support::logger(support::targets::kAuth);
}

}  // namespace

support::Result<bool> start_oauth_flow(AuthManager& manager, std::stop_token cancel) {
  log()->info("Starting OAuth flow");
  // Each flow gets a fresh random value, which read_sign_in_callback checks against the callback.
  const std::string state_value = support::uuid_v4();

  // The listener found free is kept until the flow ends, so no other program can take
  // the port between the probe and the callback.
  std::optional<platform::LoopbackListener> listener;
  // Ports are tried in order and the first that binds wins. With the defaults that is 8420 unless
  // it is taken, then 8421, and so on.
  for (const std::uint16_t port : manager.context->callback_ports()) {
    auto bound = platform::LoopbackListener::bind(port);
    if (bound) {
      listener.emplace(std::move(*bound));
      break;
    }
    log()->info("Port {} is in use, trying next...", port);
  }
  if (!listener) {
    return support::fail(
        "No available callback ports. Please close other applications using ports 8420-8424.");
  }
  const std::uint16_t port = listener->port();
  log()->info("Using callback port: {}", port);

  // The AuthState is locked only long enough to read device_id.
  const std::string url = sign_in_url(manager.context->web_base_url(),
                                      manager.state->lock()->device_id, state_value, port);
  log()->info("Opening browser for authentication");
  if (auto opened = manager.context->open_browser()(url); !opened) {
    log()->error("Failed to open browser: {}", opened.error().message());
    // A browser that cannot open is not an error: the flow answers false, the listener is dropped
    // and the record is unchanged.
    return false;
  }
  log()->info("Waiting for OAuth callback on port {}", port);

  support::Clock& clock = manager.context->clock();
  // The deadline is steady time plus callback_wait, 5 minutes by default. A newer sign-in can end
  // the wait earlier through `cancel`.
  auto request =
      listener->wait_for_request(clock, clock.steady() + manager.context->callback_wait(),
                                 std::move(cancel), kMaxRequestBytes);
  if (!request) {
    using Failure = platform::LoopbackListener::Failure;
    const auto& failure = request.error();
    // The failure kind picks the context: kRead gives "Failed to read request", any other kind
    // gives "Failed to accept connection".
    return support::fail(support::Error(failure.detail)
                             .context(failure.kind == Failure::kRead
                                          ? "Failed to read request"
                                          : "Failed to accept connection"));
  }
  // Never logged: the request line carries the tokens.
  auto values = read_sign_in_callback(request->bytes, state_value);
  if (!values)
    return support::fail(std::move(values.error()));
  // The success page is written only after the callback has been checked. A write failure fails
  // the flow before any token is stored.
  if (auto written = request->connection.write_all(kAuthSuccessPage); !written)
    return support::fail(std::move(written.error()));
  request->connection.finish();
  // The port is released before the record is saved.
  listener.reset();

  const std::int64_t expires_at =
      support::parse_rfc3339_unix_seconds(values->expires_at)
          .value_or(clock.now_utc_ms() / 1000 + kFallbackLifetimeSeconds);
  {
    auto record = manager.state->lock();
    record->access_token = values->access_token;
    record->refresh_token = values->refresh_token;
    record->user_id = values->user_id;
    record->is_authenticated = true;
    record->expires_at = expires_at;
  }
  // The tokens are already in memory, so a save failure reports an error while the manager counts
  // as signed in.
  if (auto saved = save_auth_state(manager); !saved)
    return support::fail(std::move(saved.error()));
  log()->info("Authentication successful for user: {}", values->user_id);
  return true;
}

}  // namespace quillmar::backend
