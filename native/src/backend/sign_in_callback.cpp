/*
 * Handles the browser side of the desktop sign-in. sign_in_url builds the page address with the
 * device id, the state value and the local port. read_sign_in_callback later parses the raw HTTP
 * request that the browser sends back to that port. It takes the request line's target, checks
 * that it forms a valid localhost URL, decodes its query as form data and checks success, then
 * state, then the four credential values, in that order.
 */
#include "backend/sign_in_callback.h"

#include <algorithm>
#include <map>
#include <optional>

#include "support/url.h"
#include "support/utf8.h"

namespace quillmar::backend {
namespace {

bool is_blank(char c) {
  // These are the ASCII whitespace characters; the request line is split on them.
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The second blank-separated word of the line.
std::optional<std::string_view> second_word(std::string_view line) {
  std::size_t pos = 0;
  // Example: "GET /cb?x HTTP/1.1" yields "/cb?x". A line with fewer than two words yields none.
  for (int word = 0; word < 2; ++word) {
    while (pos < line.size() && is_blank(line[pos]))
      ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos]))
      ++pos;
    if (start == pos)
      return std::nullopt;
    if (word == 1)
      return line.substr(start, pos - start);
  }
  return std::nullopt;
}

// Whether "http://localhost" followed by the target is a valid URL: the target may
// only extend the host ("localhost.example", "localhost:8421", "user@host") with
// characters a host and a port may hold. Answers the query, if any.
std::optional<std::optional<std::string_view>> query_of(std::string_view target) {
  // The authority runs up to the first path, query or fragment character. Example: ":8421/cb?a=1"
  // gives "localhost:8421", port 8421, and the query "a=1".
  const std::size_t authority_end = target.find_first_of("/?#\\");
  std::string authority = "localhost" + std::string(target.substr(0, authority_end));
  // Only the text after the last @ is the host, as in "user@host".
  if (const auto at = authority.rfind('@'); at != std::string::npos)
    authority.erase(0, at + 1);
  std::string_view host = authority;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    // A port is at most five digits and at most 65535. An empty port after the colon is allowed.
    // The five-digit limit keeps stoul from overflowing.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        (!port.empty() && std::stoul(std::string(port)) > 65535)) {
      return std::nullopt;
    }
    host = host.substr(0, colon);
  }
  // The host is checked after percent-decoding, so an encoded forbidden character is rejected too.
  const std::string decoded_host = support::percent_decode(host);
  if (decoded_host.empty() ||
      decoded_host.find_first_of(" #%/:<>?@[\\]^|\x7f") != std::string::npos ||
      std::any_of(decoded_host.begin(), decoded_host.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return std::nullopt;
  }

  std::string_view rest =
      authority_end == std::string_view::npos ? std::string_view() : target.substr(authority_end);
  // A fragment is dropped before the query is looked for, so a ? inside the fragment does not
  // count.
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  // The outer optional means the URL is valid; the inner one is empty when there is no query.
  if (question == std::string_view::npos)
    return std::optional<std::string_view>();
  return std::optional<std::string_view>(rest.substr(question + 1));
}

}  // namespace

support::Result<CallbackValues> read_sign_in_callback(std::string_view request_bytes,
                                                      std::string_view expected_state) {
  // Invalid UTF-8 is replaced rather than rejected, so only the URL checks below decide failure.
  const std::string text = support::utf8_lossy(request_bytes);
  std::string_view line(text);
  // Only the request line is read; the headers and body of the request are never looked at.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  const auto target = second_word(line);
  if (!target)
    return support::fail("Failed to parse callback URL");
  const auto query = query_of(*target);
  if (!query)
    return support::fail("Failed to parse callback URL");
  const auto params = support::decode_form(query->value_or(std::string_view()));

  const auto get = [&](const char* name) -> const std::string* {
    const auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
  };
  const std::string* success = get("success");
  // A missing or non-true success fails first, with the browser's error text or "Unknown error",
  // before state is checked.
  if (params.empty() || !success || *success != "true") {
    const std::string* error = get("error");
    return support::fail("Authentication failed: " + (error ? *error : "Unknown error"));
  }
  const std::string* state = get("state");
  if (!state)
    return support::fail("Missing state parameter");
  // The state must equal the value this flow put in sign_in_url. A mismatch means the callback
  // belongs to another flow.
  if (*state != expected_state)
    return support::fail("State parameter mismatch");

  CallbackValues values;
  // The first missing value is named in the error, checked in this order; the values are copied as
  // sent, with no checks on them.
  for (auto [name, out] :
       {std::pair{"access_token", &values.access_token},
        std::pair{"refresh_token", &values.refresh_token}, std::pair{"user_id", &values.user_id},
        std::pair{"expires_at", &values.expires_at}}) {
    const std::string* value = get(name);
    if (!value)
      return support::fail(std::string("Missing ") + name);
    *out = *value;
  }
  return values;
}

std::string sign_in_url(std::string_view web_base_url, std::string_view device_id,
                        std::string_view state, std::uint16_t port) {
  // The values are appended as they are given; the port is written in decimal.
  return std::string(web_base_url) + "/authentication/desktop?device_id=" + std::string(device_id) +
         "&state=" + std::string(state) + "&port=" + std::to_string(port);
}

}  // namespace quillmar::backend
