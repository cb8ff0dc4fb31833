#pragma once

#include <chrono>

#include <httplib.h>

namespace quillmar::hosts::headless {

// cpp-httplib times out each read of a request, not the request as a whole, so a
// client that sends a byte now and then holds a worker for ever (and a few dozen such
// clients hold them all). This server gives every request one deadline for all of its
// reads: head and body must have arrived within `request_time` of the request's start.
// Between requests a connection waits at most the keep-alive time-out.
class DeadlineServer final : public httplib::Server {
 public:
  explicit DeadlineServer(std::chrono::milliseconds request_time);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Whether the connection's next request begins within the keep-alive time-out (and
  // before the server stops).
  bool next_request_arrives(socket_t sock) const;

  std::chrono::milliseconds request_time_;
};

}  // namespace quillmar::hosts::headless
