/*
 * Locates a call's named arguments for the templated getters, keeping only a pointer into the
 * payload or object, which must therefore outlive the reader. find tells three outcomes apart: an
 * error when the payload carried bytes, nullptr when the key is absent, and the stored value
 * otherwise.
 */
#include "shell/command_args.h"

namespace quillmar::shell {

CommandArgs::CommandArgs(std::string command, const CommandPayload& payload)
    : command_(std::move(command)), object_(std::get_if<support::json::Json>(&payload)) {}

CommandArgs::CommandArgs(std::string command, const support::json::Json& object)
    : command_(std::move(command)), object_(&object) {}

std::expected<const support::json::Json*, std::string> CommandArgs::find(
    std::string_view key) const {
  if (object_ == nullptr) {
    return std::unexpected(invalid(key, "command " + command_ + " expected a value for key " +
                                            std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  // A non-object such as an array reads as every key being absent, so get reports the key as
  // missing.
  if (!object_->is_object())
    return nullptr;
  const auto it = object_->find(key);
  if (it == object_->end())
    return nullptr;
  return &*it;
}

std::string CommandArgs::missing_key_message(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

std::string CommandArgs::invalid(std::string_view key, const std::string& message) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message;
}

}  // namespace quillmar::shell
