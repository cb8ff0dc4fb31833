#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "shell/command_args.h"
#include "shell/host.h"
#include "support/json.h"

namespace quillmar::app {

using shell::CommandArgs;

// What a command body gets besides its arguments.
struct CommandContext {
  shell::AppHandle app;
  std::string window_label;
  std::shared_ptr<AppState> state;
  Services& services;
};

// A body answers a JSON value or a plain error text.
using CommandResult = std::expected<support::json::Ordered, std::string>;
using CommandBody = std::function<CommandResult(const CommandArgs&, CommandContext&)>;

// The command table and its dispatcher. Names match exactly (case-sensitive, whole
// string). Every command but `is_dev_mode` runs as a task; `invoke` never waits.
class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppState> state, Services& services);

  // Registers a command; registering a name twice is a programming error.
  void add(std::string name, CommandBody body);

  // The shell's invoke handler: false when the name is unknown (the shell then answers
  // "Command <name> not found"); otherwise the call is answered exactly once.
  bool invoke(shell::CommandCall& call);

  std::vector<std::string> names() const;

 private:
  std::shared_ptr<AppState> state_;
  Services& services_;
  std::map<std::string, CommandBody, std::less<>> commands_;
};

}  // namespace quillmar::app
