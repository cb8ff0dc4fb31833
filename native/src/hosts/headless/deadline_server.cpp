#include "hosts/headless/deadline_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/socket.h>

namespace quillmar::hosts::headless {
namespace {

using Clock = std::chrono::steady_clock;

// The connection's stream, whose reads fail once the request's deadline has passed
// (each read itself waits at most the server's read time-out).
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(httplib::Stream& inner) : inner_(inner) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (Clock::now() >= deadline_)
      return -1;
    return inner_.read(ptr, size);
  }
  ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return inner_.socket(); }

 private:
  httplib::Stream& inner_;
  Clock::time_point deadline_;
};

}  // namespace

DeadlineServer::DeadlineServer(std::chrono::milliseconds request_time)
    : request_time_(request_time) {
  // A single read never waits beyond the request's own deadline.
  set_read_timeout(std::chrono::milliseconds(std::min<std::int64_t>(request_time.count(), 5000)));
  // cpp-httplib writes an answer's head and body apart; with Nagle's algorithm the body
  // waits for the client's delayed acknowledgement of the head, some 40 ms a call on a
  // kept connection. Accepted sockets inherit the option from the listening one.
  set_tcp_nodelay(true);
}

bool DeadlineServer::next_request_arrives(socket_t sock) const {
  const auto idle_until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
  // In short steps, so that a stopping server does not wait out the whole time-out.
  while (svr_sock_ != INVALID_SOCKET && Clock::now() < idle_until) {
    pollfd ready{sock, POLLIN, 0};
    const int n = ::poll(&ready, 1, 100);
    if (n > 0)
      return true;
    if (n < 0 && errno != EINTR)
      return false;
  }
  return false;
}

bool DeadlineServer::process_and_close_socket(socket_t sock) {
  const bool ok = httplib::detail::process_client_socket(
      sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
      [this](httplib::Stream& raw) {
        DeadlineStream stream(raw);
        bool served = false;
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
          if (!next_request_arrives(raw.socket()))
            break;
          stream.set_deadline(Clock::now() + request_time_);
          bool closed = false;
          served = process_request(stream, left == 1, closed, nullptr);
          if (!served || closed)
            break;
        }
        return served;
      });
  ::shutdown(sock, SHUT_RDWR);
  httplib::detail::close_socket(sock);
  return ok;
}

}  // namespace quillmar::hosts::headless
