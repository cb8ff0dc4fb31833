// The saved sign-in file.
#include <filesystem>

#include "backend/auth_state.h"
#include "support/files.h"
#include "support/json.h"
#include "support/logging.h"

namespace quillmar::backend {
namespace {

namespace json = support::json;

constexpr const char* kFileName = "quillmar-config.json";
constexpr const char* kEnvironment = "prod";

auto log() {
  return support::logger(support::targets::kAuth);
}

support::Result<std::filesystem::path> app_data_dir(shell::Shell& app) {
  return support::with_context(app.app_data_dir(), "Failed to get app data dir");
}

}  // namespace

support::Result<void> AuthManager::save_auth_state() {
  if (!app) {
    log()->error("Cannot save state: no app_handle");
    return {};
  }
  auto folder = app_data_dir(*app);
  if (!folder)
    return support::fail(std::move(folder.error()));
  const auto path = *folder / kFileName;
  // Every change of the record happens under the AuthManager, which the caller holds:
  // the copy stays current while the tokens are protected and the file is written.
  const AuthState record = state->snapshot();

  json::Json file = json::Json::object();
  for (auto [key, value] : {std::pair{"access_token", &record.access_token},
                            std::pair{"refresh_token", &record.refresh_token}}) {
    if (!*value) {
      file[key] = nullptr;
      continue;
    }
    auto sealed = context->protection().protect(**value, *folder);
    if (!sealed)
      return support::fail(std::move(sealed.error()));
    file[key] = std::move(*sealed);
  }
  file["environment"] = kEnvironment;
  file["expires_at"] = record.expires_at ? json::Json(*record.expires_at) : json::Json(nullptr);
  file["user_id"] = record.user_id ? json::Json(*record.user_id) : json::Json(nullptr);

  if (auto written = support::write_file_atomic(path, json::write_pretty(file), 0600); !written)
    return written;
  log()->info("Saved auth state to {}", path.string());
  return {};
}

}  // namespace quillmar::backend
