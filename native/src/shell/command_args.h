#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/host.h"
#include "support/json.h"

namespace quillmar::shell {

// Reads a call's arguments. Every failure is the whole text the page receives:
// "invalid args `key` for command `name`: <decoding message>".
class CommandArgs {
 public:
  CommandArgs(std::string command, const CommandPayload& payload);
  // Named arguments already known to be an object.
  CommandArgs(std::string command, const support::json::Json& object);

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
  // The arguments object, or null for a bytes payload.
  const support::json::Json* object_;
};

}  // namespace quillmar::shell
