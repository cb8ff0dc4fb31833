/*
 * Four sign-in commands on the shared state: start the browser sign-in, report the sign-in record
 * without a token, sign out, and list the user's guilds. Sign-in and sign-out both bring the file
 * uploader, the API client and the tray menu in line with the auth manager after it changes.
 */
#include "app/auth_commands.h"

#include "app/sign_in_hooks.h"
#include "backend/browser_sign_in.h"
#include "backend/guilds.h"
#include "support/logging.h"

namespace quillmar::app {
namespace {

namespace json = support::json;

auto log() {
  return support::logger(support::targets::kLib);
}

template <class T>
json::Ordered optional_json(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so the key is always present in the answer.
  return value ? json::Ordered(*value) : json::Ordered(nullptr);
}

CommandResult authenticate(const CommandArgs&, CommandContext& context) {
  log()->info("Starting authentication flow");
  // The gate is entered before the auth manager is locked, because a waiting sign-in holds that
  // lock.
  auto cancel = context.services.sign_in_gate.enter();
  std::optional<std::string> token;
  {
    auto manager = context.state->auth_manager->lock();
    auto result = backend::start_oauth_flow(*manager, std::move(cancel));
    if (!result)
      return std::unexpected(result.error().message());
    // A failed flow answers its error message; a flow that ends without a sign-in answers false.
    if (!*result)
      return false;
    token = manager->get_access_token();
  }
  // The auth manager lock ends with the block above, so it is never held together with the API
  // client lock here.
  const auto hooks = sign_in_hooks(*context.state);
  if (token) {
    hooks.set_uploader_token(*token);
    log()->info("Access token synced to file uploader after authentication");
    context.state->api_client->lock()->set_token(*token);
    log()->info("Access token synced to api_client after authentication");
  }
  backend::update_tray_menu(hooks, *context.app, true,
                            "Tray menu updated to logged in state after overlay login");
  return true;
}

CommandResult get_auth_state(const CommandArgs&, CommandContext& context) {
  const backend::AuthState record = context.state->auth_manager->lock()->auth_state_snapshot();
  // Never a token.
  json::Ordered answer = json::Ordered::object();
  answer["is_authenticated"] = record.is_authenticated;
  answer["device_id"] = record.device_id;
  answer["user_id"] = optional_json(record.user_id);
  answer["expires_at"] = optional_json(record.expires_at);
  return answer;
}

CommandResult logout(const CommandArgs&, CommandContext& context) {
  log()->info("Logging out...");
  if (auto done = context.state->auth_manager->lock()->auth_logout(); !done)
    return std::unexpected(done.error().message());
  // An empty token clears the API client's sign-in; the command answers null.
  context.state->api_client->lock()->set_token(std::string());
  const auto hooks = sign_in_hooks(*context.state);
  hooks.set_uploader_token(std::string());
  backend::update_tray_menu(hooks, *context.app, false, "Tray menu updated to logged out state");
  log()->info("Logout complete");
  return nullptr;
}

CommandResult get_my_guilds_command(const CommandArgs&, CommandContext& context) {
  // The API client stays locked for the whole request.
  auto guilds = backend::get_my_guilds(*context.state->api_client->lock());
  if (!guilds)
    return std::unexpected(guilds.error().message());
  json::Ordered answer = json::Ordered::array();
  for (const auto& guild : *guilds)
    answer.push_back(to_json(guild));
  return answer;
}

}  // namespace

void register_auth_commands(Dispatcher& dispatcher) {
  dispatcher.add("authenticate", authenticate);
  dispatcher.add("get_auth_state", get_auth_state);
  dispatcher.add("logout", logout);
  dispatcher.add("get_my_guilds", get_my_guilds_command);
}

}  // namespace quillmar::app
