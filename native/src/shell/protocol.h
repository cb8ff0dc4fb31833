#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/host.h"
#include "support/error.h"
#include "support/json.h"

namespace quillmar::shell::protocol {

// The page-to-native and native-to-page messages; see docs/shell-protocol.md.

// The longest message a page may send: a command's arguments are a few settings,
// paths or ids.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

// A call from a page: {"id": <number>, "cmd": <text>, "args": <object>}.
struct Request {
  std::uint64_t id = 0;
  std::string cmd;
  support::json::Json args;
};
Result<Request> parse_request(std::string_view text);

// {"type": "reply", "id": <id>, "ok": true, "value": <value>} or
// {"type": "reply", "id": <id>, "ok": false, "error": <text>}.
std::string reply(std::uint64_t id, const CommandReply& answer);

// {"type": "event", "event": <name>, "payload": <payload JSON text>}.
std::string event(std::string_view name, std::string_view payload_json);

}  // namespace quillmar::shell::protocol
