/*
 * Registers the get_my_guilds command, which fetches the user's guilds through the shared
 * ApiClient and answers them as a JSON array.
 */
#include "backend/backend_commands.h"

#include "backend/guilds.h"

namespace quillmar::backend {
namespace {

namespace json = support::json;
using app::CommandArgs;
using app::CommandContext;
using app::CommandResult;

CommandResult get_my_guilds_command(const CommandArgs&, CommandContext& context) {
  // The ApiClient stays locked for the whole request, including any refresh and retry.
  auto guilds = get_my_guilds(*context.state->api_client->lock());
  // A failure becomes the command's error text.
  if (!guilds)
    return std::unexpected(guilds.error().message());
  json::Ordered answer = json::Ordered::array();
  for (const auto& guild : *guilds)
    answer.push_back(to_json(guild));
  return answer;
}

}  // namespace

void register_backend_commands(app::Dispatcher& dispatcher) {
  dispatcher.add("get_my_guilds", get_my_guilds_command);
}

}  // namespace quillmar::backend
