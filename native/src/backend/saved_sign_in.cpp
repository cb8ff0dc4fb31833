// The saved sign-in file and its restore at start-up.
#include "backend/saved_sign_in.h"

#include <filesystem>

#include "backend/token_refresh.h"
#include "support/files.h"
#include "support/json.h"
#include "support/logging.h"
#include "support/utf8.h"

namespace quillmar::backend {
namespace {

namespace json = support::json;

// The file sits in the app data directory, and its JSON keys are written by save_auth_state and
// read by load_saved_sign_in.
constexpr const char* kFileName = "quillmar-config.json";
// Written into each saved file and compared on load, so credentials saved under another
// environment name are not restored.
constexpr const char* kEnvironment = "prod";
// Two tokens and a few fields; nothing near this size.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// A token that expires within this margin is refreshed at start-up.
constexpr std::int64_t kRefreshMarginSeconds = 300;

auto log() {
  return support::logger(support::targets::kAuth);
}

// Adds context to a failure to find the directory; both save and load stop on it.
support::Result<std::filesystem::path> app_data_dir(shell::Shell& app) {
  return support::with_context(app.app_data_dir(), "Failed to get app data dir");
}

// Formats an optional number for the logs as Some(n) or None.
std::string optional_seconds(const std::optional<std::int64_t>& seconds) {
  return seconds ? "Some(" + std::to_string(*seconds) + ")" : std::string("None");
}

// The member when it decodes as T; absent, null or of another type or range, none.
template <class T>
std::optional<T> member(const json::Json& object, std::string_view key) {
  // Any error from field is swallowed, so the caller cannot tell a missing member from a malformed
  // one.
  auto value = json::field<T>(object, key);
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

}  // namespace

// With no app handle there is nowhere to write, so this logs and reports success without saving.
support::Result<void> save_auth_state(AuthManager& manager) {
  if (!manager.app) {
    log()->error("Cannot save state: no app_handle");
    return {};
  }
  auto folder = app_data_dir(*manager.app);
  if (!folder)
    return support::fail(std::move(folder.error()));
  const auto path = *folder / kFileName;
  // Every change of the record happens under the AuthManager, which the caller holds:
  // the copy stays current while the tokens are protected and the file is written.
  const AuthState record = manager.state->snapshot();

  json::Json file = json::Json::object();
  // Each token is protected with a key tied to the folder before it is written; an absent token
  // becomes JSON null, and a protect failure aborts the save before anything reaches disk.
  for (auto [key, value] : {std::pair{"access_token", &record.access_token},
                            std::pair{"refresh_token", &record.refresh_token}}) {
    if (!*value) {
      file[key] = nullptr;
      continue;
    }
    auto sealed = manager.context->protection().protect(**value, *folder);
    if (!sealed)
      return support::fail(std::move(sealed.error()));
    file[key] = std::move(*sealed);
  }
  file["environment"] = kEnvironment;
  // Absent expiry and user id are written as null, which member<T> on load reads back as absent.
  file["expires_at"] = record.expires_at ? json::Json(*record.expires_at) : json::Json(nullptr);
  file["user_id"] = record.user_id ? json::Json(*record.user_id) : json::Json(nullptr);

  // The whole file is replaced atomically with owner-only permissions, so a crash leaves either
  // the old file or the new one.
  if (auto written = support::write_file_atomic(path, json::write_pretty(file), 0600); !written)
    return written;
  log()->info("Saved auth state to {}", path.string());
  return {};
}

support::Result<void> load_saved_sign_in(AuthManager& manager) {
  log()->info("Initializing AuthManager");
  if (!manager.app) {
    log()->error("No app_handle set, cannot load config");
    return {};
  }
  auto folder = app_data_dir(*manager.app);
  if (!folder)
    return support::fail(std::move(folder.error()));
  log()->info("App data directory: {}", folder->string());
  // The folder is created before the file is looked for, so a first start leaves a private
  // directory in place.
  if (auto created = support::create_private_dir(*folder); !created)
    return created;
  const auto path = *folder / kFileName;
  log()->info("Looking for config at: {}", path.string());

  std::error_code ec;
  // An error while checking the path is treated the same as a missing file: the user simply stays
  // signed out.
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    log()->info("No config file found, user needs to authenticate");
    return {};
  }
  log()->info("Config file found, loading...");
  // The read is capped at kMaxFileBytes and limited to a regular file.
  auto text = support::read_regular_file(path, kMaxFileBytes);
  if (!text)
    return support::fail(std::move(text.error()));
  if (!support::is_valid_utf8(*text))
    return support::fail("stream did not contain valid UTF-8");

  auto parsed = json::parse_strict(*text);
  // A file that does not parse, or that parses to something other than an object, is ignored, and
  // load still reports success.
  if (!parsed || !parsed->is_object())
    return {};
  const json::Json& saved = *parsed;

  // A missing environment reads as unknown and is accepted, so files without the member still
  // load.
  const std::string environment = member<std::string>(saved, "environment").value_or("unknown");
  if (environment != kEnvironment && environment != "unknown") {
    log()->info("Environment mismatch: saved={}, current={}. Clearing saved credentials.",
                environment, kEnvironment);
    return {};
  }

  auto& protection = manager.context->protection();
  // A protected token that no kept key opens reads as absent.
  const auto open = [&](const char* key) -> std::optional<std::string> {
    auto value = member<std::string>(saved, key);
    if (!value)
      return std::nullopt;
    return protection.unprotect(*value, *folder);
  };
  auto refresh_token = open("refresh_token");
  auto access_token = open("access_token");
  auto user_id = member<std::string>(saved, "user_id");
  // All three of the refresh token, access token and user id are required; if any is missing the
  // file is ignored. expires_at may be absent.
  if (!refresh_token || !access_token || !user_id)
    return {};
  const auto expires_at = member<std::int64_t>(saved, "expires_at");

  // The record is filled and the clock read under one lock. The lock is released before the
  // refresh, which takes it again.
  std::int64_t now = 0;
  {
    auto record = manager.state->lock();
    record->refresh_token = std::move(refresh_token);
    record->access_token = std::move(access_token);
    record->user_id = *user_id;
    record->expires_at = expires_at;
    record->is_authenticated = true;
    log()->info("Loaded saved credentials for user: {} (expires_at: {}, env: {})", *user_id,
                optional_seconds(expires_at), environment);
    now = manager.context->clock().now_utc_ms() / 1000;
  }

  // Example: with now at 1000 and expires_at at 1200, 1200 is less than 1000 + 300, so the token
  // is refreshed and logged as expiring soon; expires_at at 900 is logged as expired. Without an
  // expiry, no refresh happens.
  if (expires_at && *expires_at < now + kRefreshMarginSeconds) {
    log()->info("Access token {} refreshing...", *expires_at < now ? "expired," : "expiring soon,");
    // A failed refresh leaves the user signed out with the refresh token kept, and load still
    // returns success.
    if (auto refreshed = refresh_access_token(manager); !refreshed) {
      log()->error("Failed to refresh token: {}", refreshed.error().message());
      auto record = manager.state->lock();
      record->is_authenticated = false;
      record->access_token.reset();
    }
    return {};
  }
  // With no saved expiry, the log reports 0 seconds.
  log()->info("Access token valid for {} more seconds", expires_at ? *expires_at - now : 0);
  return {};
}

}  // namespace quillmar::backend
