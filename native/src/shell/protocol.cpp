/*
 * Converts between raw page messages and typed values. parse_request checks an incoming text for
 * size, JSON syntax and the shape of each field, failing with an "invalid message" error, while
 * reply and event build the outgoing texts that go back to the page.
 */
#include "shell/protocol.h"

namespace quillmar::shell::protocol {

using support::json::Json;
using support::json::Ordered;

Result<Request> parse_request(std::string_view text) {
  // The size is checked before parsing, so an oversized text is never handed to the JSON parser.
  if (text.size() > kMaxMessageBytes) {
    return support::fail("invalid message: longer than " + std::to_string(kMaxMessageBytes) +
                         " bytes");
  }
  auto json = support::json::parse_strict(text);
  if (!json)
    return support::fail("invalid message: " + json.error().message());
  if (!json->is_object())
    return support::fail("invalid message: expected an object");
  Request request;
  const auto id = json->find("id");
  // Requiring an unsigned number rejects negative and fractional ids, such as -1 or 2.5.
  if (id == json->end() || !id->is_number_unsigned())
    return support::fail("invalid message: `id` must be a whole number");
  request.id = id->get<std::uint64_t>();
  const auto cmd = json->find("cmd");
  if (cmd == json->end() || !cmd->is_string())
    return support::fail("invalid message: `cmd` must be a text");
  request.cmd = cmd->get<std::string>();
  const auto args = json->find("args");
  // A missing or null `args` becomes an empty object, so later code can always treat `args` as an
  // object.
  if (args == json->end() || args->is_null()) {
    request.args = Json::object();
  } else if (args->is_object()) {
    request.args = *args;
  } else {
    return support::fail("invalid message: `args` must be an object");
  }
  return request;
}

std::string reply(std::uint64_t id, const CommandReply& answer) {
  Ordered message = Ordered::object();
  message["type"] = "reply";
  message["id"] = id;
  message["ok"] = answer.ok;
  // A success puts the answer under "value" and a failure puts it under "error", so exactly one of
  // the two keys is present.
  message[answer.ok ? "value" : "error"] = answer.value;
  return support::json::write(message);
}

// `payload_json` is spliced in verbatim, so the caller must pass complete JSON text; only the
// event name goes through the JSON writer for quoting.
std::string event(std::string_view name, std::string_view payload_json) {
  return "{\"type\":\"event\",\"event\":" + support::json::write(Json(std::string(name))) +
         ",\"payload\":" + std::string(payload_json) + "}";
}

}  // namespace quillmar::shell::protocol
