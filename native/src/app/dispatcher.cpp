/*
 * Keeps the name-to-body table and runs each call's body as a named runtime task, turning its
 * value or error text into one reply.
 */
#include "app/dispatcher.h"

#include <stdexcept>

namespace quillmar::app {

Dispatcher::Dispatcher(std::shared_ptr<AppState> state, Services& services)
    : state_(std::move(state)), services_(services) {
  // Answered at once on the calling thread; see invoke().
  add("is_dev_mode", [](const CommandArgs&, CommandContext&) -> CommandResult { return false; });
}

void Dispatcher::add(std::string name, CommandBody body) {
  // emplace leaves the table unchanged on a duplicate, so the first body stays.
  if (!commands_.emplace(name, std::move(body)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

bool Dispatcher::invoke(shell::CommandCall& call) {
  const auto it = commands_.find(call.name);
  if (it == commands_.end())
    return false;

  if (call.name == "is_dev_mode") {
    call.respond(shell::CommandReply::success(false));
    return true;
  }

  // The body is copied and the call's fields moved into the task; this is captured, so the
  // dispatcher must outlive every task it spawns.
  services_.runtime.spawn(
      call.name, [this, body = it->second, name = call.name, payload = std::move(call.payload),
                  app = std::move(call.app), label = std::move(call.window_label),
                  respond = std::move(call.respond)]() mutable {
        CommandArgs args(name, payload);
        CommandContext context{std::move(app), std::move(label), state_, services_};
        auto result = body(args, context);
        respond(result ? shell::CommandReply::success(std::move(*result))
                       : shell::CommandReply::failure(std::move(result.error())));
      });
  return true;
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  // The names come out in sorted order, the map's own.
  for (const auto& [name, body] : commands_)
    out.push_back(name);
  return out;
}

}  // namespace quillmar::app
