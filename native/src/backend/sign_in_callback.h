#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::backend {

// The answer written to the browser once its callback has been accepted: a status
// line and the page, no header lines; the connection's end ends the answer.
inline constexpr std::string_view kAuthSuccessPage =
    "HTTP/1.1 200 OK\r\n\r\n<html><body><h1>Authentication successful!</h1><p>You can close this "
    "window and return to the Quillmar app.</p></body></html>";

// What a successful callback carries, as the browser sent it.
struct CallbackValues {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;
  std::string expires_at;  // RFC 3339, unchecked
};

// Reads the browser's callback request (its first line's target, the query as form
// data) and checks it against the flow's state value, in the order and with the
// texts the sign-in page relies on.
support::Result<CallbackValues> read_sign_in_callback(std::string_view request_bytes,
                                                      std::string_view expected_state);

// The sign-in page's address with the device id, the state value and the port.
std::string sign_in_url(std::string_view web_base_url, std::string_view device_id,
                        std::string_view state, std::uint16_t port);

}  // namespace quillmar::backend
