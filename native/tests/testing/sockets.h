#pragma once

#include <cstdint>
#include <vector>

namespace quillmar::testing {

// Whether TCP_NODELAY is set on each connection a server in this process accepted on
// `server_port` and still holds open: the server's own side, found among this
// process's open sockets.
std::vector<bool> nodelay_of_accepted_sockets(std::uint16_t server_port);

}  // namespace quillmar::testing
