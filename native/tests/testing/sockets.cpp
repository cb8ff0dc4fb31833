/*
 * Reports TCP_NODELAY for this process's server-side TCP connections by scanning its own open
 * descriptors.
 */
#include "testing/sockets.h"

#include <filesystem>
#include <string>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quillmar::testing {

std::vector<bool> nodelay_of_accepted_sockets(std::uint16_t server_port) {
  std::vector<bool> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // Entries of /proc/self/fd are named by descriptor number; getsockname fails on non-sockets,
    // so files and the iterator's own descriptor are skipped.
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // A client socket in this process has an ephemeral local port, so only the server's side
    // matches server_port.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != server_port) {
      continue;
    }
    // The listening socket has no peer.
    sockaddr_in peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
      continue;
    int on = 0;
    socklen_t size = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
      found.push_back(on != 0);
  }
  return found;
}

}  // namespace quillmar::testing
