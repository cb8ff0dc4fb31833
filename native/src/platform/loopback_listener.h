#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/clock.h"
#include "support/error.h"

namespace quillmar::platform {

// One accepted TCP connection; closed on destruction.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(int fd = -1) : fd_(fd) {}
  LoopbackConnection(LoopbackConnection&& other) noexcept;
  LoopbackConnection& operator=(LoopbackConnection&& other) noexcept;
  ~LoopbackConnection();

  // Writes every byte, retrying partial writes; a write that takes no byte fails with
  // "failed to write whole buffer".
  support::Result<void> write_all(std::string_view bytes);
  // Ends the answer so that the peer reads all of it: half-closes, drains what the
  // peer still sends (bounded), then closes.
  void finish();

 private:
  int fd_;
};

// A TCP listener on 127.0.0.1 for a browser's callback, bound and listening from
// creation until destruction, so no other program can take the port meanwhile.
class LoopbackListener {
 public:
  static support::Result<LoopbackListener> bind(std::uint16_t port);
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }

  struct Request {
    LoopbackConnection connection;
    // What arrived up to the first line break (or `max_bytes`, or the peer's close);
    // may hold bytes after the line break.
    std::string bytes;
  };
  enum class Failure { kAccept, kRead, kTimedOut, kCancelled };
  struct WaitError {
    Failure kind;
    std::string detail;
  };

  // Waits for the first connection that brings a request line. Connections that
  // close without sending a byte are ignored, and several may be open at once (a
  // browser may open spare connections that never send anything). Ends at `deadline`
  // (steady time of `clock`) or when `cancel` is requested.
  std::expected<Request, WaitError> wait_for_request(support::Clock& clock,
                                                     support::Millis deadline,
                                                     std::stop_token cancel, std::size_t max_bytes);

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_;
  std::uint16_t port_;
};

}  // namespace quillmar::platform
