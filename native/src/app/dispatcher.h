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
#include "shell/host.h"
#include "support/json.h"

namespace quillmar::app {

// Reads a call's arguments. Every failure is the whole text the page receives:
// "invalid args `key` for command `name`: <decoding message>".
class CommandArgs {
 public:
  CommandArgs(std::string command, const shell::CommandPayload& payload)
      : command_(std::move(command)), payload_(payload) {}

  template <class T>
  std::expected<T, std::string> get(std::string_view key) const {
    auto value = find(key);
    if (!value)
      return std::unexpected(std::move(value.error()));
    if (*value == nullptr)
      return std::unexpected(invalid(key, missing_key_message(key)));
    auto decoded = support::json::decode<T>(**value);
    if (!decoded)
      return std::unexpected(invalid(key, decoded.error().message()));
    return std::move(*decoded);
  }

  // Absent and null both read as nullopt.
  template <class T>
  std::expected<std::optional<T>, std::string> get_optional(std::string_view key) const {
    auto value = find(key);
    if (!value)
      return std::unexpected(std::move(value.error()));
    if (*value == nullptr || (*value)->is_null())
      return std::optional<T>();
    auto decoded = support::json::decode<T>(**value);
    if (!decoded)
      return std::unexpected(invalid(key, decoded.error().message()));
    return std::optional<T>(std::move(*decoded));
  }

  const std::string& command() const { return command_; }

 private:
  // The value under `key`, nullptr when absent; an error for a bytes payload.
  std::expected<const support::json::Json*, std::string> find(std::string_view key) const;
  std::string missing_key_message(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& message) const;

  std::string command_;
  const shell::CommandPayload& payload_;
};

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

// Fills the dispatcher with every command of the program.
void register_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
